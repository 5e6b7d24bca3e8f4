#ifndef TVX_CONVERT_SIMD_H
#define TVX_CONVERT_SIMD_H

/* Binning 2 x 2 of 16-bit integers with SSE2, eight output elements at a time, for outputs of
   8, 16 or 32 bits; the compiler's own vectorisation of these loops is much slower. */

#include <stddef.h>

#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tvx {

#if defined(__SSE2__)

template <class In, class Out>
struct Simd2x2 {
    static const bool value = std::is_integral<In>::value && sizeof(In) == 2 &&
                              (std::is_integral<Out>::value || std::is_same<Out, float>::value) &&
                              sizeof(Out) <= 4;
    /* Only the low 16 bits of the sums matter, so the rows may be added in 16 bits. */
    static const bool wrapped = std::is_integral<Out>::value && sizeof(Out) <= 2;
};

/* Per 32-bit lane, the sum of its two 16-bit elements: exact, or right in its low 16 bits. */
template <class In>
inline __m128i sumPairs(__m128i v) {
    if (std::is_signed<In>::value) {
        return _mm_add_epi32(_mm_srai_epi32(_mm_slli_epi32(v, 16), 16), _mm_srai_epi32(v, 16));
    }
    return _mm_add_epi32(_mm_and_si128(v, _mm_set1_epi32(0xFFFF)), _mm_srli_epi32(v, 16));
}

/* The sums of groups 0 .. 3 and 4 .. 7 of 2 x 2 elements, from 16 elements of either row. */
template <class In, class Out>
inline void sumGroups2x2(const In* first, const In* second, __m128i* pLow, __m128i* pHigh) {
    const __m128i* a = reinterpret_cast<const __m128i*>(first);
    const __m128i* b = reinterpret_cast<const __m128i*>(second);
    if (Simd2x2<In, Out>::wrapped) {
        *pLow = sumPairs<In>(_mm_add_epi16(_mm_loadu_si128(a), _mm_loadu_si128(b)));
        *pHigh = sumPairs<In>(_mm_add_epi16(_mm_loadu_si128(a + 1), _mm_loadu_si128(b + 1)));
    } else {
        *pLow = _mm_add_epi32(sumPairs<In>(_mm_loadu_si128(a)), sumPairs<In>(_mm_loadu_si128(b)));
        *pHigh = _mm_add_epi32(sumPairs<In>(_mm_loadu_si128(a + 1)),
                               sumPairs<In>(_mm_loadu_si128(b + 1)));
    }
}

/* Stores eight 32-bit sums as Out, cut to its width as an integer cast does. */
template <class Out>
inline void storeSums(Out* out, __m128i low, __m128i high) {
    if constexpr (std::is_same<Out, float>::value) {
        _mm_storeu_ps(out, _mm_cvtepi32_ps(low));
        _mm_storeu_ps(out + 4, _mm_cvtepi32_ps(high));
    } else if constexpr (sizeof(Out) == 4) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), low);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out) + 1, high);
    } else if constexpr (sizeof(Out) == 2) {
        /* Sign-extended low halves pack without saturation. */
        low = _mm_srai_epi32(_mm_slli_epi32(low, 16), 16);
        high = _mm_srai_epi32(_mm_slli_epi32(high, 16), 16);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packs_epi32(low, high));
    } else {
        const __m128i byte = _mm_set1_epi32(0xFF);
        const __m128i words = _mm_packs_epi32(_mm_and_si128(low, byte), _mm_and_si128(high, byte));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(words, words));
    }
}

/* Output elements [0, n - n % 8) of a row binned 2 x 2; returns how many it wrote. Reversed,
   output element i is group n - 1 - i. */
template <class In, class Out>
[[gnu::always_inline]] inline size_t bin2x2Simd(Out* __restrict out, const In* __restrict first,
                                                const In* __restrict second, size_t n,
                                                bool reverse) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const size_t group = reverse ? n - 8 - i : i;
        __m128i low;
        __m128i high;
        sumGroups2x2<In, Out>(first + 2 * group, second + 2 * group, &low, &high);
        if (reverse) {
            const __m128i mirroredLow = _mm_shuffle_epi32(high, 0x1B);
            high = _mm_shuffle_epi32(low, 0x1B);
            low = mirroredLow;
        }
        storeSums(out + i, low, high);
    }
    return i;
}

#else

template <class In, class Out>
struct Simd2x2 {
    static const bool value = false;
};

template <class In, class Out>
size_t bin2x2Simd(Out*, const In*, const In*, size_t, bool) {
    return 0;
}

#endif

}  // namespace tvx

#endif
