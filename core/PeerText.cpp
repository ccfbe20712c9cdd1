#include "core/PeerText.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace Orvex {

namespace {

const char kCutMark[] = "...";
// Shorter runs are too common in ordinary text to say anything about the secret.
constexpr size_t kShortestBlottedRun = 4;

// The C1 controls, U+0080 to U+009F: terminals act on them as on ESC sequences, whether they
// come as single bytes or in their UTF-8 form (C2 80 to C2 9F).
constexpr unsigned char kC1First = 0x80;
constexpr unsigned char kC1Last = 0x9f;
constexpr unsigned char kC1Utf8Lead = 0xc2;

bool IsControl(unsigned char c) {
    return c < 0x20 || c == 0x7f || (c >= kC1First && c <= kC1Last);
}

void AppendHex(std::string& out, unsigned char c) {
    char hex[5];
    snprintf(hex, sizeof hex, "\\x%02x", c);
    out += hex;
}

bool InRange(unsigned char c, unsigned char low, unsigned char high) {
    return c >= low && c <= high;
}

// The length of the well-formed UTF-8 sequence of two to four bytes at text[0], within length
// bytes; 0 when there is none.
size_t Utf8SequenceLength(const unsigned char* text, size_t length) {
    const unsigned char lead = text[0];
    size_t size = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xbf;
    if (InRange(lead, 0xc2, 0xdf)) {
        size = 2;
    } else if (InRange(lead, 0xe0, 0xef)) {
        size = 3;
        if (lead == 0xe0) low = 0xa0;   // no overlong forms
        if (lead == 0xed) high = 0x9f;  // no surrogates
    } else if (InRange(lead, 0xf0, 0xf4)) {
        size = 4;
        if (lead == 0xf0) low = 0x90;
        if (lead == 0xf4) high = 0x8f;  // nothing beyond U+10FFFF
    }
    if (size == 0 || size > length || !InRange(text[1], low, high)) return 0;
    for (size_t i = 2; i < size; ++i) {
        if (!InRange(text[i], 0x80, 0xbf)) return 0;
    }
    return size;
}

// Appends the character at text[0] (one byte, or a well-formed UTF-8 sequence) escaped where
// it is a control; returns the bytes used. Other UTF-8 text passes whole, so a letter whose
// continuation bytes fall in 80 to 9F is kept.
size_t AppendEscaped(std::string& out, const unsigned char* text, size_t length) {
    const size_t size = text[0] < 0x80 ? 0 : Utf8SequenceLength(text, length);
    if (size == 0) {
        if (IsControl(text[0])) {
            AppendHex(out, text[0]);
        } else {
            out += static_cast<char>(text[0]);
        }
        return 1;
    }
    const bool c1 = text[0] == kC1Utf8Lead && InRange(text[1], kC1First, kC1Last);
    for (size_t i = 0; i < size; ++i) {
        if (c1) {
            AppendHex(out, text[i]);
        } else {
            out += static_cast<char>(text[i]);
        }
    }
    return size;
}

}  // namespace

std::string PeerText(const char* text, size_t length, size_t maxBytes) {
    std::string out;
    if (text == nullptr) return out;
    size_t shown = std::min(length, maxBytes);
    out.reserve(shown + sizeof kCutMark);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
    for (size_t i = 0; i < shown;) i += AppendEscaped(out, bytes + i, shown - i);
    if (shown < length) out += kCutMark;
    return out;
}

std::string PeerText(const std::string& text, size_t maxBytes) {
    return PeerText(text.data(), text.size(), maxBytes);
}

std::string PeerText(const char* text) {
    return text == nullptr ? std::string() : PeerText(text, strlen(text));
}

void BlotSecret(std::string& text, const std::string& secret) {
    if (secret.empty() || text.empty()) return;
    const size_t shortest = std::min(kShortestBlottedRun, secret.size());
    // run[j + 1]: the length of the common run ending at the current text byte and secret[j].
    std::vector<size_t> run(secret.size() + 1, 0), previous(secret.size() + 1, 0);
    std::vector<bool> blot(text.size(), false);
    for (size_t i = 0; i < text.size(); ++i) {
        size_t longest = 0;
        for (size_t j = 0; j < secret.size(); ++j) {
            run[j + 1] = text[i] == secret[j] ? previous[j] + 1 : 0;
            longest = std::max(longest, run[j + 1]);
        }
        if (longest >= shortest)
            std::fill(blot.begin() + (i + 1 - longest), blot.begin() + i + 1, true);
        run.swap(previous);
    }
    for (size_t i = 0; i < text.size(); ++i)
        if (blot[i]) text[i] = '*';
}

}  // namespace Orvex
