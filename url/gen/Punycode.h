// UTF-8 host labels to their ASCII ("xn--", RFC 3492 punycode) form, for the public-suffix table
// generator that runs on the build host. Header-only so the generator needs no library and the
// tests can check the encoder directly. Pure functions: safe from any thread.
#ifndef ORVEX_URL_GEN_PUNYCODE_H
#define ORVEX_URL_GEN_PUNYCODE_H

#include <cstdint>
#include <string>
#include <vector>

namespace Orvex {
namespace Punycode {

// Strict UTF-8 decoding: overlong forms, surrogates and values above U+10FFFF are refused.
inline bool DecodeUtf8(const std::string& text, std::vector<uint32_t>& out) {
    out.clear();
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        size_t extra;
        uint32_t value;
        uint32_t minimum;
        if (lead < 0x80) {
            extra = 0, value = lead, minimum = 0;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1, value = lead & 0x1F, minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2, value = lead & 0x0F, minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3, value = lead & 0x07, minimum = 0x10000;
        } else {
            return false;
        }
        if (text.size() - i <= extra) return false;
        for (size_t k = 1; k <= extra; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            value = (value << 6) | (next & 0x3F);
        }
        if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
            return false;
        }
        out.push_back(value);
        i += extra + 1;
    }
    return true;
}

// RFC 3492 parameters.
constexpr uint32_t kBase = 36;
constexpr uint32_t kTMin = 1;
constexpr uint32_t kTMax = 26;
constexpr uint32_t kSkew = 38;
constexpr uint32_t kDamp = 700;
constexpr uint32_t kInitialBias = 72;
constexpr uint32_t kInitialN = 128;

inline uint32_t Adapt(uint32_t delta, uint32_t points, bool first) {
    delta = first ? delta / kDamp : delta / 2;
    delta += delta / points;
    uint32_t k = 0;
    while (delta > ((kBase - kTMin) * kTMax) / 2) {
        delta /= kBase - kTMin;
        k += kBase;
    }
    return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

inline char Digit(uint32_t d) {
    return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26));
}

// The punycode of the code points (without the "xn--" prefix); false on arithmetic overflow.
inline bool Encode(const std::vector<uint32_t>& input, std::string& out) {
    out.clear();
    for (uint32_t c : input) {
        if (c < 0x80) out.push_back(static_cast<char>(c));
    }
    const uint32_t basic = static_cast<uint32_t>(out.size());
    if (basic > 0) out.push_back('-');

    uint32_t n = kInitialN;
    uint32_t delta = 0;
    uint32_t bias = kInitialBias;
    uint32_t handled = basic;
    const uint32_t total = static_cast<uint32_t>(input.size());
    while (handled < total) {
        uint32_t m = UINT32_MAX;
        for (uint32_t c : input) {
            if (c >= n && c < m) m = c;
        }
        if (m - n > (UINT32_MAX - delta) / (handled + 1)) return false;
        delta += (m - n) * (handled + 1);
        n = m;
        for (uint32_t c : input) {
            if (c < n && ++delta == 0) return false;
            if (c != n) continue;
            uint32_t q = delta;
            for (uint32_t k = kBase;; k += kBase) {
                const uint32_t t = k <= bias ? kTMin : (k >= bias + kTMax ? kTMax : k - bias);
                if (q < t) break;
                out.push_back(Digit(t + (q - t) % (kBase - t)));
                q = (q - t) / (kBase - t);
            }
            out.push_back(Digit(q));
            bias = Adapt(delta, handled + 1, handled == basic);
            delta = 0;
            ++handled;
        }
        ++delta;
        ++n;
    }
    return true;
}

// A dotted name with every non-ASCII label in its "xn--" form and ASCII letters lower-cased;
// false for invalid UTF-8.
inline bool ToAsciiName(const std::string& name, std::string& out) {
    out.clear();
    size_t start = 0;
    while (true) {
        const size_t dot = name.find('.', start);
        std::string label =
            name.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        bool ascii = true;
        for (char& c : label) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            ascii = ascii && static_cast<unsigned char>(c) < 0x80;
        }
        if (ascii) {
            out += label;
        } else {
            std::vector<uint32_t> points;
            std::string encoded;
            if (!DecodeUtf8(label, points) || !Encode(points, encoded)) return false;
            out += "xn--";
            out += encoded;
        }
        if (dot == std::string::npos) return true;
        out.push_back('.');
        start = dot + 1;
    }
}

}  // namespace Punycode
}  // namespace Orvex

#endif
