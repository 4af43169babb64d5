// Type declarations of the veknor add-on.
//
// The nine pairwise functions take two typed arrays of the same element type
// and the same length and return one number. Mixed element types are rejected
// at run time, so each accepted pair is its own overload. The batch functions
// (cdist, knn and their asynchronous forms) follow them below.
//
// Every pairwise function throws an Error with one of these messages, checked
// in this order (`code` in parentheses):
//  - "Wrong number of arguments" (ERR_VEKNOR_ARGUMENTS): not exactly two arguments;
//  - "Both arguments must be typed arrays of matching types and dimensionality"
//    (ERR_VEKNOR_ARRAY): an argument is not a typed array, or their element
//    types or lengths differ;
//  - "Only `float64`, `float32`, `int8` and `uint8` arrays are supported in
//    JavaScript bindings" (ERR_VEKNOR_TYPE): any other element type
//    (Int16Array, Uint8ClampedArray, ...);
//  - "Unsupported datatype for given metric" (ERR_VEKNOR_KERNEL): no kernel for
//    the measure and element type (kullbackleibler and jensenshannon over
//    Int8Array or Uint8Array).
//
// The kernel is chosen for the processor on every call. Float64Array and
// Float32Array sums are kept in double and single precision respectively;
// Int8Array and Uint8Array sums are exact integers. Arrays are read in place
// (views with a byteOffset included), never copied. A NaN element makes
// sqeuclidean, euclidean, cosine, kullbackleibler and jensenshannon NaN.

/** A measure over two arrays of any of the four accepted element types. */
export interface TypedArrayMeasure {
    (a: Float64Array, b: Float64Array): number;
    (a: Float32Array, b: Float32Array): number;
    (a: Int8Array, b: Int8Array): number;
    (a: Uint8Array, b: Uint8Array): number;
}

/** A measure over two arrays of floating-point weights. */
export interface FloatArrayMeasure {
    (a: Float64Array, b: Float64Array): number;
    (a: Float32Array, b: Float32Array): number;
}

/**
 * Inner product Σ aᵢ·bᵢ. Any real number; 0 for empty arrays.
 * Int8Array and Uint8Array products are summed exactly.
 * @throws {Error} on a wrong argument count, non-typed or mismatched arrays, or an unsupported element type.
 */
export declare const dot: TypedArrayMeasure;

/** The same function as {@link dot}: inner product Σ aᵢ·bᵢ. */
export declare const inner: TypedArrayMeasure;

/**
 * Squared Euclidean distance Σ (aᵢ − bᵢ)², at least 0; 0 for empty arrays.
 * Integer differences are never wrapped: Uint8Array 255 against 0 gives 65025.
 * @throws {Error} on a wrong argument count, non-typed or mismatched arrays, or an unsupported element type.
 */
export declare const sqeuclidean: TypedArrayMeasure;

/**
 * Euclidean distance √(Σ (aᵢ − bᵢ)²), at least 0; 0 for empty arrays.
 * The root is rounded in the array's precision: measured within 5e-16
 * relative for Float64Array, 1e-6 for Float32Array and 5e-8 for Int8Array
 * and Uint8Array. On processors without AVX2 it is an estimate with a
 * relative error of up to 6.5e-4, for every type (docs/accuracy.md).
 * @throws {Error} on a wrong argument count, non-typed or mismatched arrays, or an unsupported element type.
 */
export declare const euclidean: TypedArrayMeasure;

/**
 * Cosine distance 1 − (a·b) / (|a|·|b|), from 0 to about 2.
 * 0 for empty arrays and for two all-zero arrays; 1 when a·b is 0 otherwise
 * (one all-zero array, or orthogonal arrays); NaN when an element is NaN.
 * Negative values are clamped to 0, large ones are not: opposite arrays may
 * give slightly more than 2. The norms use refined reciprocal square roots:
 * measured within 3e-9 absolute for Float64Array on AVX-512 (6e-8 on AVX2),
 * 1e-7 for Float32Array on AVX-512 (5e-7 on AVX2) and for Int8Array and
 * Uint8Array. On processors without AVX2 they are estimates, for an absolute
 * error of up to about 1.3e-3 (docs/accuracy.md).
 * @throws {Error} on a wrong argument count, non-typed or mismatched arrays, or an unsupported element type.
 */
export declare const cosine: TypedArrayMeasure;

/**
 * Hamming distance over packed bits: the number of bit positions in which the
 * arrays' bytes differ, whatever their element type (a Float64Array of length
 * 2 compares 16 bytes, 128 bits). An integer from 0 to 8 × byteLength.
 * @throws {Error} on a wrong argument count, non-typed or mismatched arrays, or an unsupported element type.
 */
export declare const hamming: TypedArrayMeasure;

/**
 * Jaccard distance over packed bits, 1 − |a ∧ b| / |a ∨ b| with |x| the number
 * of set bits of all the arrays' bytes, from 0 to 1. 1 when no bit is set in
 * either array (empty arrays included).
 * @throws {Error} on a wrong argument count, non-typed or mismatched arrays, or an unsupported element type.
 */
export declare const jaccard: TypedArrayMeasure;

/**
 * Kullback-Leibler divergence KL(a‖b) = Σ aᵢ · ln((aᵢ + ε) / (bᵢ + ε)), ε = 1e-7,
 * of the weights a (P) and b (Q); 0 for empty or identical arrays. The
 * weights are neither checked nor normalised. The logarithm is a polynomial
 * estimate, accurate to about 1e-5 per unit of weight for any ratio; the
 * result was measured within 2e-6 absolute for distributions, except
 * Float32Array on AVX-512, whose single-precision sums reach 5e-5 at 65536
 * weights (docs/accuracy.md).
 * @throws {Error} on a wrong argument count, non-typed or mismatched arrays, or an unsupported element
 * type; "Unsupported datatype for given metric" for Int8Array and Uint8Array.
 */
export declare const kullbackleibler: FloatArrayMeasure;

/**
 * Jensen-Shannon distance √(½ Σ (aᵢ · ln(aᵢ / mᵢ) + bᵢ · ln(bᵢ / mᵢ))), with
 * mᵢ = (aᵢ + bᵢ) / 2 and ε = 1e-7 added to every weight inside the
 * logarithms; 0 for empty or identical arrays, about √(ln 2) ≈ 0.83 for
 * disjoint distributions. The logarithm is approximated as for
 * {@link kullbackleibler}, and the result is good to about 6.5e-4 relative:
 * Float64Array finishes with a square-root estimate on every processor
 * (measured 6.5e-4), Float32Array on AVX-512 with a rounded root, where the
 * error of the sum under it still reaches 4.4e-4 (docs/accuracy.md).
 * @throws {Error} on a wrong argument count, non-typed or mismatched arrays, or an unsupported element
 * type; "Unsupported datatype for given metric" for Int8Array and Uint8Array.
 */
export declare const jensenshannon: FloatArrayMeasure;

// ---- batch functions ----------------------------------------------------------
//
// Rows are held back to back in one typed array: row i of `a` is
// a.subarray(i * dimensions, (i + 1) * dimensions), and rows(a) is
// a.length / dimensions. Every measure is the pairwise function of the same
// name applied to each pair of rows (hamming and jaccard read the bytes of a
// row, dimensions × BYTES_PER_ELEMENT of them, as packed bits). Arrays are
// read in place, views from their own offset; an empty or detached array
// holds no rows.
//
// Errors, checked in this order; every one carries `code`, and names the
// argument and the numbers in its message:
//  - TypeError ERR_VEKNOR_ARGUMENTS: not exactly 3 (cdist) or 4 (knn) arguments;
//  - TypeError ERR_VEKNOR_OPTIONS: `options` is not an object;
//  - TypeError ERR_VEKNOR_ARRAY: an array argument is not a typed array;
//  - TypeError ERR_VEKNOR_OPTIONS: options.metric or options.type is not one of its names;
//  - TypeError ERR_VEKNOR_ARRAY: the two arrays hold different element types;
//  - TypeError ERR_VEKNOR_TYPE: an element type the batch functions do not
//    take, a Uint16Array without options.type 'f16' or 'bf16', or an
//    options.type that is not the array's;
//  - ERR_VEKNOR_DIMENSIONS: options.dimensions is not an integer of at least 1
//    (TypeError if not a number, else RangeError), or does not divide an
//    array's length (RangeError: "`a` holds 1000 elements, which is not a
//    multiple of options.dimensions = 384");
//  - ERR_VEKNOR_K (knn): k is not an integer of at least 0 (TypeError/RangeError);
//  - ERR_VEKNOR_THREADS: options.threads is not an integer of at least 0;
//  - Error ERR_VEKNOR_KERNEL: no kernel for the measure and element type (the
//    divergences over Int8Array or Uint8Array);
//  - ERR_VEKNOR_OUT (cdist): options.out is not a Float64Array (TypeError), or
//    its length is not rows(a) × rows(b), or it overlaps `a` or `b` (RangeError);
//  - RangeError ERR_VEKNOR_MEMORY: the result cannot be allocated.
// A rejected call writes nothing. The asynchronous forms never throw: their
// promise is rejected with the same errors, and also with Error
// ERR_VEKNOR_DETACHED when options.out over an ordinary ArrayBuffer was
// detached or resized before the job was done (nothing is then written).

/** The measures of the batch functions, by the names of the pairwise functions. */
export type Metric =
    | 'dot' | 'inner' | 'cosine' | 'sqeuclidean' | 'euclidean' | 'hamming' | 'jaccard' | 'kullbackleibler'
    | 'jensenshannon';

/** The measures with kernels for Int8Array and Uint8Array: all but the divergences. */
export type ByteMetric = Exclude<Metric, 'kullbackleibler' | 'jensenshannon'>;

/** Options of every batch function. */
export interface BatchOptions<M extends Metric = Metric> {
    /** Elements in a row, at least 1; it must divide the length of both arrays. */
    dimensions: number;
    /** The measure, 'cosine' if not given. */
    metric?: M;
    /**
     * Threads the library runs the job on: 1 (the default) runs it on the
     * calling thread alone (for the asynchronous forms, one thread of Node.js's
     * pool); 0 runs one thread per online processor. Results do not depend on it.
     */
    threads?: number;
}

/** How a Uint16Array is read: IEEE binary16 ('f16') or bfloat16 ('bf16') bit patterns. */
export interface HalfOptions<M extends Metric = Metric> extends BatchOptions<M> {
    type: 'f16' | 'bf16';
}

/** options.out of cdist: a Float64Array of rows(a) × rows(b) to write into and return. */
export interface Out {
    out?: Float64Array;
}

/** The k nearest rows of the database for each query, in rows of k. */
export interface Neighbours {
    /**
     * rows(queries) × k row indices into the database: slot j of query i is
     * indices[i * k + j]. 0xFFFFFFFF where the database has fewer than k rows.
     */
    indices: Uint32Array;
    /** The distances of those rows, at the same places; NaN in missing slots. */
    distances: Float64Array;
}

/**
 * All distances between the rows of `a` and the rows of `b`: a Float64Array of
 * rows(a) × rows(b), row-major, the distance of row i of `a` and row j of `b`
 * at i × rows(b) + j. Into options.out if given (and returned), else into a new array.
 *
 * Accepts Float64Array, Float32Array, Int8Array, Uint8Array, Uint16Array with
 * options.type 'f16' or 'bf16', and, in runtimes that have it, Float16Array.
 * @throws {TypeError | RangeError | Error} with `code`, as listed above.
 */
export interface Cdist {
    (a: Float64Array, b: Float64Array, options: BatchOptions & Out & { type?: 'f64' }): Float64Array;
    (a: Float32Array, b: Float32Array, options: BatchOptions & Out & { type?: 'f32' }): Float64Array;
    (a: Int8Array, b: Int8Array, options: BatchOptions<ByteMetric> & Out & { type?: 'i8' }): Float64Array;
    (a: Uint8Array, b: Uint8Array, options: BatchOptions<ByteMetric> & Out & { type?: 'u8' }): Float64Array;
    (a: Uint16Array, b: Uint16Array, options: HalfOptions & Out): Float64Array;
}

/**
 * The k nearest rows of `database` for every row of `queries`, nearest first
 * (largest first for 'dot' and 'inner'); equal distances in the order of their
 * rows, NaN distances after all others. k may be 0 (empty results) or more
 * than rows(database) (missing slots at the end). The whole distance matrix
 * is never held.
 *
 * Accepts the array types of {@link cdist}.
 * @throws {TypeError | RangeError | Error} with `code`, as listed above.
 */
export interface Knn {
    (queries: Float64Array, database: Float64Array, k: number, options: BatchOptions & { type?: 'f64' }): Neighbours;
    (queries: Float32Array, database: Float32Array, k: number, options: BatchOptions & { type?: 'f32' }): Neighbours;
    (queries: Int8Array, database: Int8Array, k: number, options: BatchOptions<ByteMetric> & { type?: 'i8' }): Neighbours;
    (queries: Uint8Array, database: Uint8Array, k: number, options: BatchOptions<ByteMetric> & { type?: 'u8' }): Neighbours;
    (queries: Uint16Array, database: Uint16Array, k: number, options: HalfOptions): Neighbours;
}

/** Distances between all rows of two arrays; see {@link Cdist}. */
export declare const cdist: Cdist;

/** The k nearest rows; see {@link Knn}. */
export declare const knn: Knn;

/**
 * The same call as {@link cdist}, run on a thread of Node.js's pool (and on
 * options.threads threads of the library) while the event loop goes on.
 * Arrays over a SharedArrayBuffer are read in place; arrays over an ordinary
 * ArrayBuffer are copied when the call is made (such a buffer may be
 * detached, transferred or shrunk while the job runs), so the caller may do
 * anything with them at once. options.out over a SharedArrayBuffer is
 * written in place; over an ordinary ArrayBuffer it is filled when the job is
 * done, and the promise is rejected with ERR_VEKNOR_DETACHED if it was
 * detached or resized meanwhile. Bad arguments reject the promise; the call
 * never throws.
 */
export interface CdistAsync {
    (a: Float64Array, b: Float64Array, options: BatchOptions & Out & { type?: 'f64' }): Promise<Float64Array>;
    (a: Float32Array, b: Float32Array, options: BatchOptions & Out & { type?: 'f32' }): Promise<Float64Array>;
    (a: Int8Array, b: Int8Array, options: BatchOptions<ByteMetric> & Out & { type?: 'i8' }): Promise<Float64Array>;
    (a: Uint8Array, b: Uint8Array, options: BatchOptions<ByteMetric> & Out & { type?: 'u8' }): Promise<Float64Array>;
    (a: Uint16Array, b: Uint16Array, options: HalfOptions & Out): Promise<Float64Array>;
}

/** The same call as {@link knn}, run as {@link CdistAsync} runs. */
export interface KnnAsync {
    (queries: Float64Array, database: Float64Array, k: number, options: BatchOptions & { type?: 'f64' }): Promise<Neighbours>;
    (queries: Float32Array, database: Float32Array, k: number, options: BatchOptions & { type?: 'f32' }): Promise<Neighbours>;
    (queries: Int8Array, database: Int8Array, k: number, options: BatchOptions<ByteMetric> & { type?: 'i8' }): Promise<Neighbours>;
    (queries: Uint8Array, database: Uint8Array, k: number, options: BatchOptions<ByteMetric> & { type?: 'u8' }): Promise<Neighbours>;
    (queries: Uint16Array, database: Uint16Array, k: number, options: HalfOptions): Promise<Neighbours>;
}

export declare const cdistAsync: CdistAsync;
export declare const knnAsync: KnnAsync;

/** The package's version, "major.minor.patch", the same as the C library's `veknor_version()`. */
export declare const version: string;
