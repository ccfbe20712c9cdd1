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

void AppendEscaped(std::string& out, unsigned char c) {
    if (c < 0x20 || c == 0x7f) {
        char hex[5];
        snprintf(hex, sizeof hex, "\\x%02x", c);
        out += hex;
        return;
    }
    out += static_cast<char>(c);
}

}  // namespace

std::string PeerText(const char* text, size_t length, size_t maxBytes) {
    std::string out;
    if (text == nullptr) return out;
    size_t shown = std::min(length, maxBytes);
    out.reserve(shown + sizeof kCutMark);
    for (size_t i = 0; i < shown; ++i) AppendEscaped(out, static_cast<unsigned char>(text[i]));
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
