// The walk of the intersection kernels over two sorted sets in blocks of
// members, shared by the levels that compare a block all against all (ice by
// rotations, turin by VP2INTERSECT).
//
// This file is not included on its own: each level's kernel file includes it
// inside its own target region and unnamed namespace, after its block
// operations, so every level compiles a private copy for its own instruction
// set. No include guard for the same reason.

// The size of the intersection of sorted sets a and b. Below `fallback`
// members on both sides the scalar count (scalar_intersect.h) takes the
// whole. Otherwise, while more than one block of `block` members remains on
// both sides: a block lying wholly below the other side's block is skipped
// (while more than two blocks remain, so that no load reads past either
// array), the common members of the two blocks are counted, and each side
// advances past its members not above the other block's last member, so
// that every common member is counted once, when both its copies are
// consumed. The rest goes to the scalar count.
//   load(p): the block at p;
//   common(x, y): how many members of block x some member of block y equals;
//   at_most(x, bound): how many members of the sorted block x are at most
//   `bound`, which are its first ones.
// (The blocks are loaded before the skips and again after each, so that the
// loads start while the skip tests run.)
template <std::uint64_t block, typename member, typename load_type, typename common_type, typename at_most_type>
double intersect_sorted_blocks(member const* a, member const* b, std::uint64_t a_length, std::uint64_t b_length,
                               std::uint64_t fallback, load_type load, common_type common,
                               at_most_type at_most) noexcept {
    if (a_length < fallback && b_length < fallback) return double(intersect_scalar(a, b, a_length, b_length));
    std::uint64_t count = 0, pa = 0, pb = 0;
    while (a_length - pa > block && b_length - pb > block) {
        auto x = load(a + pa), y = load(b + pb);
        while (a[pa + block - 1] < b[pb] && a_length - pa > 2 * block) pa += block, x = load(a + pa);
        while (b[pb + block - 1] < a[pa] && b_length - pb > 2 * block) pb += block, y = load(b + pb);
        count += common(x, y);
        member const a_last = a[pa + block - 1], b_last = b[pb + block - 1];
        pa += at_most(x, b_last);
        pb += at_most(y, a_last);
    }
    return double(count) + double(intersect_scalar(a + pa, b + pb, a_length - pa, b_length - pb));
}
