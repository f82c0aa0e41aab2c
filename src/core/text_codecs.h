// Small text codecs: standard Base64 (RFC 4648 alphabet, '=' fill, no line breaks), percent
// encoding of text for URLs, and StringBuilder, a growable text with printf-style appending.
// Invariant: Base64_Decode never writes more than the size it is given; a StringBuilder's
// data, when present, always holds a terminated text of `length` characters.
// Threads: any; a StringBuilder belongs to one thread at a time.
#pragma once

// Writes 4 x ceil(length / 3) characters and a zero into out.
void Base64_Encode(const void* in, int length, char* out);
// The bytes Base64_Decode yields for a correctly padded text; 0 or less means nothing.
int Base64_DecodedLength(const char* in);
// Decodes up to the first character outside the alphabet ('=' included) into at most
// outSize bytes; a zero follows when terminate is set and there is room. Bytes written.
int Base64_Decode(const char* in, int outSize, char* out, bool terminate);

// Letters, digits and "-._~" stay; every other byte becomes "%XX". A new memory-manager
// text, null for an empty or null text.
char* Url_Encode(const char* text);

// Memory from the system heap, not the memory manager (the manager's own reports use it).
struct StringBuilder {
    char* data = nullptr;
    int capacity = 0;
    int length = 0;

    StringBuilder() = default;
    StringBuilder(const StringBuilder&) = delete;
    StringBuilder& operator=(const StringBuilder&) = delete;
    ~StringBuilder() { Free(); }

    const char* AppendFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Room for `needed` more characters; false when the block cannot be had.
    bool Grow(int needed);
    void Free();
};
