#include "core/UpdateName.h"

#include "core/PeerText.h"
#include "orvex/Log.h"

namespace Orvex {

namespace {

constexpr unsigned char kFirstPrintable = 0x20;
constexpr unsigned char kDelete = 0x7f;

bool IsControl(char c) {
    unsigned char byte = static_cast<unsigned char>(c);
    return byte < kFirstPrintable || byte == kDelete;
}

// Why name is refused, or null when it is not.
const char* Refusal(const std::string& name) {
    if (name.empty()) return "the name is empty";
    if (name[0] == '/') return "it is an absolute path";
    // The files live in one directory: no name may reach into another.
    if (name.find('/') != std::string::npos) return "it holds a '/'";
    // Without a '/' the name is its only path component; dots inside one are harmless.
    if (name == "." || name == "..") return "it names a directory";
    if (name[0] == '-') return "it begins with '-'";
    for (char c : name) {
        if (IsControl(c)) return "it holds a control character";
    }
    return nullptr;
}

}  // namespace

bool UpdateName::IsSafe(const std::string& name, const char* what) {
    const char* refusal = Refusal(name);
    if (!refusal) return true;
    Log(1, "Refusing %s \"%s\" from the update service: %s", what, PeerText(name).c_str(),
        refusal);
    return false;
}

bool UpdateName::AllSafe(const std::vector<UpdateData>& items, const char* what) {
    for (const UpdateData& item : items) {
        if (!IsSafe(item.name, what)) return false;
    }
    return true;
}

}  // namespace Orvex
