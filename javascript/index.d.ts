// Type declarations of the veknor add-on.
//
// Every function takes two typed arrays of the same element type and the same
// length and returns one number. Mixed element types are rejected at run time,
// so each accepted pair is its own overload.
//
// Every function throws an Error with one of these messages, checked in this
// order:
//  - "Wrong number of arguments": not exactly two arguments;
//  - "Both arguments must be typed arrays of matching types and dimensionality":
//    an argument is not a typed array, or their element types or lengths differ;
//  - "Only `float64`, `float32`, `int8` and `uint8` arrays are supported in
//    JavaScript bindings": any other element type (Int16Array, Uint8ClampedArray, ...);
//  - "Unsupported datatype for given metric": no kernel for the measure and
//    element type (kullbackleibler and jensenshannon over Int8Array or Uint8Array).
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
 * Finished in single precision, for Float64Array too. On processors without
 * AVX2 the square root is an estimate with a relative error of up to 6.5e-4.
 * @throws {Error} on a wrong argument count, non-typed or mismatched arrays, or an unsupported element type.
 */
export declare const euclidean: TypedArrayMeasure;

/**
 * Cosine distance 1 − (a·b) / (|a|·|b|), from 0 to about 2.
 * 0 for empty arrays and for two all-zero arrays; 1 when a·b is 0 otherwise
 * (one all-zero array, or orthogonal arrays); NaN when an element is NaN.
 * Negative values are clamped to 0, large ones are not: opposite arrays may
 * give slightly more than 2. On processors without AVX2 the norms use
 * reciprocal square-root estimates, for an absolute error of up to about
 * 1.3e-3.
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
 * estimate, accurate to about 1e-5 for any ratio.
 * @throws {Error} on a wrong argument count, non-typed or mismatched arrays, or an unsupported element
 * type; "Unsupported datatype for given metric" for Int8Array and Uint8Array.
 */
export declare const kullbackleibler: FloatArrayMeasure;

/**
 * Jensen-Shannon distance √(½ Σ (aᵢ · ln(aᵢ / mᵢ) + bᵢ · ln(bᵢ / mᵢ))), with
 * mᵢ = (aᵢ + bᵢ) / 2 and ε = 1e-7 added to every weight inside the
 * logarithms; 0 for empty or identical arrays, about √(ln 2) ≈ 0.83 for
 * disjoint distributions. The logarithm is approximated as for
 * {@link kullbackleibler}.
 * @throws {Error} on a wrong argument count, non-typed or mismatched arrays, or an unsupported element
 * type; "Unsupported datatype for given metric" for Int8Array and Uint8Array.
 */
export declare const jensenshannon: FloatArrayMeasure;

/** The package's version, "major.minor.patch", the same as the C library's `veknor_version()`. */
export declare const version: string;
