#include "common/Sha1.h"

#include <openssl/evp.h>

#include <memory>

#include "common/ByteUtils.h"

namespace {

// The algorithm, looked up in the crypto library's providers once: handed
// EVP_sha1(), every digest looks it up again, which costs as much as hashing
// a media path (one digest per media file of a conversion).
const EVP_MD* Sha1Algorithm() {
    static EVP_MD* const fetched = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    return fetched ? fetched : EVP_sha1();
}

// Full-length digest; the input is not limited to a 32-bit count.
void DigestRange(const void* data, size_t size, unsigned char* digest) {
    unsigned int written = 0;
    static const unsigned char kEmpty = 0;
    if (!data) {
        data = &kEmpty;
        size = 0;
    }
    // One context per thread, set up again for each digest: a context made
    // and freed for every digest costs a fifth of hashing a media path.
    static thread_local const std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(),
                                                                                       EVP_MD_CTX_free);
    EVP_MD_CTX* ctx = context.get();
    if (!ctx || EVP_DigestInit_ex(ctx, Sha1Algorithm(), nullptr) != 1 || EVP_DigestUpdate(ctx, data, size) != 1 ||
        EVP_DigestFinal_ex(ctx, digest, &written) != 1 || written != static_cast<unsigned int>(kSha1DigestLength)) {
        // Only an unusable crypto library gets here; a zero digest cannot pass for a real one.
        for (int i = 0; i < kSha1DigestLength; ++i) digest[i] = 0;
    }
}

}  // namespace

void Sha1Digest(const char* bytes, int32_t length, unsigned char* digest) {
    if (!digest) return;
    DigestRange(length > 0 ? bytes : nullptr, length > 0 ? static_cast<size_t>(length) : 0, digest);
}

std::string GetSha1HexString(const std::string& text) {
    unsigned char digest[kSha1DigestLength];
    DigestRange(text.data(), text.size(), digest);
    return BytesToHex(digest, kSha1DigestLength);
}
