// One fuzz input through the locale-name parser and the URL normaliser, with the fake
// backend installed so nothing is ever started: the libFuzzer target and the mutation test
// in the suite share it. False when a promise is broken: a parsed language that is neither
// "--" nor a lower-case code of 2-3 letters, a region that is neither empty nor an upper-case
// pair or three digits, a normalised URL holding a control character, starting with '-' or
// keeping a "//" that does not follow ':', or a refused URL that reached the backend.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/os_services.h"

namespace pwtest {

inline bool LocaleCodeSound(const std::string& language, const std::string& region) {
    if (language != "--") {
        if (language.size() < 2 || language.size() > 3) return false;
        for (char c : language)
            if (c < 'a' || c > 'z') return false;
    }
    if (region.empty()) return true;
    bool letters = region.size() == 2, digits = region.size() == 3;
    for (char c : region) {
        letters = letters && c >= 'A' && c <= 'Z';
        digits = digits && c >= '0' && c <= '9';
    }
    return letters || digits;
}

inline bool UrlSound(const std::string& url) {
    if (url.empty() || url[0] == '-') return false;
    bool runAfterColon = false;
    for (size_t i = 0; i < url.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(url[i]);
        if (c < 0x20 || c == 0x7F || c == '\\') return false;
        if (c == '/' && (i == 0 || url[i - 1] != '/')) runAfterColon = i > 0 && url[i - 1] == ':';
        if (c == '/' && i > 0 && url[i - 1] == '/' && !runAfterColon) return false;
    }
    return true;
}

inline bool OSServices_RunFuzzInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string cstring = text.substr(0, text.find('\0'));  // what a C string of it holds

    std::string language, region;
    if (OS_ParseLocaleName(cstring.c_str(), &language, &region)) {
        if (!LocaleCodeSound(language, region)) return false;
    } else if (language != "--" || !region.empty()) {
        return false;
    }

    OSServicesFake* fake = OSServices_InstallFake();
    fake->lang = cstring;
    const std::string shown = OS_GetLanguage();
    const bool languageSound = shown == "--" || LocaleCodeSound(shown, "");

    std::string normalised;
    const bool accepted = OS_NormaliseURL(cstring.c_str(), &normalised);
    const int result = OS_OpenURL(cstring.c_str());
    const int opened = fake->openedCount;
    const std::string first = opened > 0 ? fake->opened[0] : std::string();
    OSServices_Install(nullptr);
    if (!languageSound) return false;
    if (!accepted) return result == 1 && opened == 0 && normalised.empty();
    return UrlSound(normalised) && result == 0 && opened == 1 && first == normalised;
}

}  // namespace pwtest
