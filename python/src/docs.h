// Docstrings of the Python module. The first lines of each give the
// signature that inspect.signature and help() show.
#pragma once

// Builds the help text of the Python module at compile time: macros hold the paragraphs that
// several functions share, and adjacent string literals join them into one constant per function.
// The macros come first because the constants expand them, and some expand each other. Each
// function's text must open with its own name and argument list, closed by a "--" line and a blank
// one, since CPython splits that part off as the signature. Shared paragraphs end in a newline, so
// text after them starts with another newline wherever a blank line is wanted.
#define VEKNOR_READ_IN_PLACE                                                                        \
    "Contiguous arrays are read in place; strided, byte-swapped or misaligned\n"                   \
    "ones are copied first. Objects with the buffer protocol (memoryview,\n"                        \
    "array.array, bytes) are read as numpy would view them.\n"

// The space between a closing quote and a macro name has to stay: without it C++11 reads the name
// as a literal suffix and the text no longer compiles.
#define VEKNOR_NUMERIC_ARRAYS                                                                       \
    "u, v: 1-D arrays of one dtype and length: float64, float32, float16, int8,\n"                 \
    "uint8, or uint16 holding bfloat16 bit patterns with dtype='bf16'. A NaN\n"                    \
    "element gives NaN.\n" VEKNOR_READ_IN_PLACE

// Integer types are left out here, unlike in the numeric paragraph. As weights are taken as given,
// the ranges that the two divergences state hold only for inputs that each sum to 1.
#define VEKNOR_DISTRIBUTIONS                                                                        \
    "p, q: 1-D arrays of one dtype and length: float64, float32, float16, or\n"                    \
    "uint16 holding bfloat16 bit patterns with dtype='bf16'. The weights are\n"                     \
    "neither checked nor normalised; a NaN weight gives NaN.\n" VEKNOR_READ_IN_PLACE

// Bits and elements agree for bool because a differing pair of bytes, 1 and 0, differs in one bit.
// A uint8 pair such as 255 and 0 counts as 8.
#define VEKNOR_PACKED_BITS                                                                          \
    "u, v: 1-D arrays of one dtype and length: uint8 or int8 holding packed bits\n"                \
    "(numpy.packbits), or bool, one element per byte (every byte of a bool array\n"                 \
    "is 0 or 1, so bits and elements count alike).\n" VEKNOR_READ_IN_PLACE

// Continues a line that already reads "Accuracy: ", so it has no label of its own. The bound grows
// with length: in half precision at n = 2048, n * eps is 2048 * 2**-11 = 1, as large as the summed
// magnitudes, so nothing is guaranteed by then.
#define VEKNOR_SUMS                                                                                 \
    "int8 and uint8 sums are exact; float64 is summed in double precision;\n"                      \
    "float32, float16 and bf16 in single precision (float16 in half precision on\n"                 \
    "processors with AVX-512 FP16): the error of a sum is within about\n"                           \
    "n * eps * (the sum of the terms' magnitudes), eps = 2**-53, 2**-24, 2**-11.\n"

#define VEKNOR_ROOT_ESTIMATE                                                                        \
    "On x86-64 processors without AVX2, square roots are estimates within\n"                       \
    "6.5e-4 relative error.\n"

// Has no signature part, as a module is not callable.
static char const module_doc[] =
    "Similarity and distance kernels for numpy arrays: pairwise functions over\n"
    "1-D arrays, cdist and knn over 2-D arrays of rows.\n\n"
    "Every function is bound at import to the kernel of the most capable\n"
    "instruction-set level this processor runs (veknor.capabilities()).";

// A level in the tuple need not serve every function: kernels/spatial/sapphire.cpp, for one, holds
// f16 kernels only.
static char const capabilities_doc[] =
    "capabilities()\n--\n\n"
    "The instruction-set levels this processor runs, as a tuple of names such as\n"
    "('serial', 'haswell', 'skylake'). Each function uses the kernel of the most\n"
    "capable level that has one.";

// The slash makes a and b positional only, and the star makes dtype keyword only. Example of the
// wrap-around: int8 100 * 100 is 10000 here, but 10000 mod 256 = 16 in int8. Casting one operand
// is enough for numpy, which then promotes the other.
static char const dot_doc[] =
    "dot(a, b, /, *, dtype=None)\n--\n\n"
    "Inner product sum(a[i] * b[i]) of two 1-D arrays, as a float.\n\n"
    "a, b: 1-D arrays of one dtype and length: float64, float32, float16, int8,\n"
    "uint8, or uint16 holding bfloat16 bit patterns with dtype='bf16'.\n" VEKNOR_READ_IN_PLACE
    "\nRange: any number.\n"
    "Accuracy: " VEKNOR_SUMS
    "\nDiffers from numpy.dot over int8 and uint8, which sums in the arrays' own\n"
    "type and wraps around: numpy.dot(a.astype(numpy.int64), b) == veknor.dot(a, b).\n"
    "Over floats it is numpy.dot(a, b) up to the order of summation.";

// The alias needs its own text because CPython takes a signature only when it starts with the
// function's own name.
static char const inner_doc[] =
    "inner(a, b, /, *, dtype=None)\n--\n\n"
    "The same function as dot: sum(a[i] * b[i]).";

// The zero cases follow the order of tests in the serial cosine_distance: two zero norms give 0
// first, then a zero dot product gives 1. With u = [0, 0] and v = [3, 4] the norms are 0 and 25
// and the product 0, hence 1; swapping the tests would turn two zero vectors into 1 as well.
// Perpendicular vectors also end at the second test. Only the lower end is enforced, and a NaN
// passes the clamp.
static char const cosine_doc[] =
    "cosine(u, v, /, *, dtype=None)\n--\n\n"
    "Cosine distance 1 - u.v / (|u| |v|) of two 1-D arrays, as a float.\n\n" VEKNOR_NUMERIC_ARRAYS
    "\nRange: 0 to 2, clamped below at 0; 0 when both arrays are all zero, 1 when\n"
    "exactly one is.\n"
    "Accuracy: the three sums as in dot (int8 and uint8 exact), then reciprocal\n"
    "square roots within about 1e-8 relative error (float64 and float32 on\n"
    "AVX-512) or 1e-6 (AVX2), and 6.5e-4 each on x86-64 processors without AVX2.\n"
    "\nThe same as scipy.spatial.distance.cosine(u, v) for nonzero vectors, except\n"
    "that scipy computes in float64 whatever the input type. For an all-zero\n"
    "vector scipy gives nan; veknor gives 0 or 1 as above.";

// The bf16 sentence stays outside the shared accuracy paragraph because dot uses that too and
// takes no differences. Byte differences are formed in a wider type: -128 and 127 give -255,
// squared 65025, neither of which fits int8.
static char const sqeuclidean_doc[] =
    "sqeuclidean(u, v, /, *, dtype=None)\n--\n\n"
    "Squared Euclidean distance sum((u[i] - v[i])**2) of two 1-D arrays, as a float.\n\n" VEKNOR_NUMERIC_ARRAYS
    "\nRange: 0 and above.\n"
    "Accuracy: " VEKNOR_SUMS
    "bf16 on processors with AVX-512 BF16 squares differences rounded to bfloat16:\n"
    "up to 2**-6 relative error per term.\n"
    "\nThe same as scipy.spatial.distance.sqeuclidean(u, v), which computes in\n"
    "float64 whatever the input type.";

// The precision named here is that of the root alone. On AVX-512 a float32 sum is still added in
// f32 and only then widened for a double root, so the error of the sum remains, roughly halved in
// relative terms by the root.
static char const euclidean_doc[] =
    "euclidean(u, v, /, *, dtype=None)\n--\n\n"
    "Euclidean distance sqrt(sum((u[i] - v[i])**2)) of two 1-D arrays, as a float.\n\n" VEKNOR_NUMERIC_ARRAYS
    "\nRange: 0 and above.\n"
    "Accuracy: the sum as in sqeuclidean, then a square root rounded in double\n"
    "(float64; float32 on AVX-512) or single precision. " VEKNOR_ROOT_ESTIMATE
    "\nThe same as scipy.spatial.distance.euclidean(u, v), which computes in\n"
    "float64 whatever the input type.";

// Example: bytes 1100 and 1010 differ in two bits, so the result is 2 where scipy gives 2 / 8 =
// 0.25. The divisor for bool is u.size because each byte carries a single meaningful bit, which
// also caps the result at u.size.
static char const hamming_doc[] =
    "hamming(u, v, /)\n--\n\n"
    "Number of differing bits of two arrays of packed bits, as a float.\n\n" VEKNOR_PACKED_BITS
    "\nRange: 0 to 8 * u.size. Exact.\n"
    "\nDiffers from scipy.spatial.distance.hamming, the fraction of differing\n"
    "elements: scipy's hamming(numpy.unpackbits(u), numpy.unpackbits(v)) ==\n"
    "veknor.hamming(u, v) / (8 * u.size), and for bool arrays scipy's\n"
    "hamming(u, v) == veknor.hamming(u, v) / u.size.";

// Example: 1100 and 1010 share one bit of three set in either, giving 1 - 1/3. An array with no
// bit set is at distance 1 even from itself, the opposite of cosine, which gives 0 for two zero
// vectors.
static char const jaccard_doc[] =
    "jaccard(u, v, /)\n--\n\n"
    "Jaccard distance 1 - |u & v| / |u | v| over the bits of two arrays of packed\n"
    "bits, as a float.\n\n" VEKNOR_PACKED_BITS
    "\nRange: 0 to 1; 1 when no bit is set in either array. Exact bit counts and\n"
    "one rounded division.\n"
    "\nThe same as scipy.spatial.distance.jaccard(numpy.unpackbits(u),\n"
    "numpy.unpackbits(v)) (for bool arrays: jaccard(u, v)), except when no bit is\n"
    "set in either array: scipy gives 0, veknor 1.";

// The 1e-7 keeps each ratio finite: p = 0.5 against q = 0 adds 0.5 * ln(0.5000001 / 1e-7), about
// 7.71. Unnormalised input can go below 0: p = [1], q = [2] gives ln(1/2), about -0.69.
static char const kullbackleibler_doc[] =
    "kullbackleibler(p, q, /, *, dtype=None)\n--\n\n"
    "Kullback-Leibler divergence KL(p || q) of two discrete distributions, in nats:\n"
    "sum(p[i] * ln((p[i] + 1e-7) / (q[i] + 1e-7))), as a float.\n\n" VEKNOR_DISTRIBUTIONS
    "\nRange: 0 and above for distributions. A zero weight in p adds exactly 0; a\n"
    "zero weight in q gives a large finite term, not infinity.\n"
    "Accuracy: the logarithm is a polynomial estimate within about 1e-5 absolute\n"
    "error, so the result is within about 1e-5 * sum(p) plus the rounding of the\n"
    "sum (float64 in double, the others in single precision; float16 in half\n"
    "precision on AVX-512 FP16, about 4e-3 per term).\n"
    "\nscipy has no function of this name. scipy.stats.entropy(p, q) normalises\n"
    "both and scipy.special.rel_entr(p, q).sum() gives inf where q is 0:\n"
    "scipy.stats.entropy(p, q) ~= veknor.kullbackleibler(p / p.sum(), q / q.sum()).";

// The upper end comes from disjoint inputs: p = [1, 0] and q = [0, 1] have m = [0.5, 0.5], both
// divergences are ln 2, and the root of their mean is 0.8326. A change of base divides by sqrt(ln
// b), not ln b, because the logarithms sit under the root; in base 2 the same pair gives 1.
static char const jensenshannon_doc[] =
    "jensenshannon(p, q, /, *, dtype=None)\n--\n\n"
    "Jensen-Shannon distance sqrt((KL(p || m) + KL(q || m)) / 2), m = (p + q) / 2,\n"
    "in natural logarithms (1e-7 added inside each ratio, as in kullbackleibler),\n"
    "as a float.\n\n" VEKNOR_DISTRIBUTIONS
    "\nRange: 0 to sqrt(ln 2) ~= 0.8326 for distributions.\n"
    "Accuracy: the logarithm estimate adds about 1e-5 absolute error inside the\n"
    "root; the square root is rounded in single precision for float32 on AVX-512\n"
    "and float16 on AVX2, and is otherwise (float64 and bf16 always) an estimate\n"
    "within 6.5e-4 relative error. The result is good to about 6.5e-4 relative,\n"
    "not 1e-5: measured up to 6.5e-4 with the estimate and 4.4e-4 for float32 on\n"
    "AVX-512, where the error of the sum under the root dominates.\n"
    "\nDiffers from scipy.spatial.distance.jensenshannon(p, q, base=None), which\n"
    "normalises p and q and takes a base: scipy's jensenshannon(p, q, base=b) ~=\n"
    "veknor.jensenshannon(p / p.sum(), q / q.sum()) / math.sqrt(math.log(b)), and\n"
    "with base=None the two agree on normalised inputs.";

// The bit-for-bit promise binds batch code to the pairwise arithmetic: float sums depend on the
// order of additions, so a batch path that adds terms in another order, or splits one pair between
// threads, would break it.
#define VEKNOR_BATCH_METRICS                                                                        \
    "metric: 'dot' (or 'inner'), 'cosine', 'sqeuclidean', 'euclidean', 'hamming',\n"               \
    "'jaccard', 'kullbackleibler' or 'jensenshannon'. Each value is the one the\n"                  \
    "pairwise function of that name gives for the pair (its docstring gives the\n"                  \
    "formula, range, accuracy and differences from scipy), bit for bit whatever\n"                  \
    "the thread count or the other rows of the batch.\n"                                            \
    "dtype: None, or 'bf16' for uint16 arrays of bfloat16 bit patterns. The rows\n"                 \
    "take the dtypes of the metric's pairwise function.\n"                                          \
    "threads: None for one thread per processor this thread may run on, N for\n"                   \
    "at most N. Batches too small to pay for threads run on the calling thread.\n"

// Row stride and element stride are treated differently: XA[::-1] is read in place, while XA[:,
// ::2] is copied because its elements are not adjacent. Three rows against five give a 3 by 5
// result. With the GIL released, other Python threads can run meanwhile, so they must leave the
// operands and out alone.
static char const cdist_doc[] =
    "cdist(XA, XB, metric='cosine', *, dtype=None, threads=None, out=None)\n--\n\n"
    "The measure of every row of XA against every row of XB:\n"
    "out[i, j] = metric(XA[i], XB[j]), a float64 array of shape (len(XA), len(XB)).\n\n"
    "XA, XB: 2-D arrays of rows of one dtype and length.\n" VEKNOR_BATCH_METRICS
    "out: a float64 array of that shape to write into and return, with contiguous\n"
    "rows at any stride (a C-ordered array, or rows sliced from one), sharing no\n"
    "memory with XA or XB.\n\n"
    "Rows at any stride are read in place, at a negative stride too. A last axis\n"
    "that is not contiguous (Fortran order, column slices), repeated rows\n"
    "(stride 0), misaligned or byte-swapped elements are copied into a C-ordered\n"
    "array first, one pass over that operand. The GIL is released during the\n"
    "computation, which Ctrl-C does not interrupt.\n\n"
    "As scipy.spatial.distance.cdist(XA, XB, metric), for the metrics above only,\n"
    "by name, and with each pairwise function's differences from scipy (hamming\n"
    "counts bits of packed bytes; jensenshannon is base e and not normalised;\n"
    "...). The default metric is 'cosine'; scipy's is 'euclidean'.";

// Unfilled slots are recognised by index -1, not by nan, since a real row can have a nan distance
// too. With two database rows and k = 4, each query ends in two such slots. The copy for a
// negative stride concerns the database alone, because queries are not ranked against each other.
static char const knn_doc[] =
    "knn(queries, database, k, metric='cosine', *, dtype=None, threads=None)\n--\n\n"
    "The k rows of the database nearest to every query row: (indices, distances),\n"
    "an int64 and a float64 array of shape (len(queries), k), nearest first.\n\n"
    "queries, database: 2-D arrays of rows of one dtype and length.\n"
    "k: how many rows to keep per query, 0 or more.\n" VEKNOR_BATCH_METRICS
    "\nDistances are the values cdist gives, bit for bit, in ascending order\n"
    "(descending for 'dot', a similarity); equal distances by the smaller index,\n"
    "NaN after every number. When k > len(database), the last slots of every\n"
    "query get index -1 and distance nan. Memory beyond the results grows with\n"
    "the threads, not with len(queries) * len(database).\n\n"
    "Rows are read in place as by cdist, except a database at a negative stride,\n"
    "which is copied (ties are ranked by index, which reading it bottom-up would\n"
    "invert). The GIL is released during the computation.\n\n"
    "scikit-learn's NearestNeighbors(n_neighbors=k, algorithm='brute',\n"
    "metric='euclidean').fit(database).kneighbors(queries) returns (distances,\n"
    "indices), in that order, and refuses k > len(database).";
