#ifndef KXC_PLATFORM_INTERNAL_CP949_HANGUL_H_
#define KXC_PLATFORM_INTERNAL_CP949_HANGUL_H_

// Code page 949 bytes of the Hangul characters an input method composes: the 11,172
// precomposed syllables (U+AC00..U+D7A3) and the 51 compatibility jamo (U+3131..U+3163).

// Writes the two bytes (lead, trail) of `code` into out. Returns false, writing nothing,
// for any other code point.
bool HangulToCp949(char32_t code, unsigned char out[2]);

#endif  // KXC_PLATFORM_INTERNAL_CP949_HANGUL_H_
