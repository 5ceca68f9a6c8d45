// The MD5 of the device's files, through OpenSSL's libcrypto (EVP).
#include <openssl/evp.h>

#include <cstring>

#include "ports/md5.h"

namespace tavrix {

struct Md5Digest::State {
    struct ContextFree {
        void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
    };
    std::unique_ptr<EVP_MD_CTX, ContextFree> context;  // kept from one Start to the next
    // False after any failed EVP call and after each Finish, so Add does nothing and Finish fails
    // until the next Start.
    bool good = false;
};

Md5Digest::Md5Digest() : state_(std::make_unique<State>()) {}
Md5Digest::~Md5Digest() = default;

void Md5Digest::Start() {
    // The context is made once and reused, since DigestInit_ex resets it for each new digest.
    if (!state_->context) state_->context.reset(EVP_MD_CTX_new());
    state_->good = state_->context && EVP_DigestInit_ex(state_->context.get(), EVP_md5(), nullptr) == 1;
}

void Md5Digest::Add(std::span<const char> piece) {
    if (state_->good && !piece.empty())
        state_->good = EVP_DigestUpdate(state_->context.get(), piece.data(), piece.size()) == 1;
}

bool Md5Digest::Finish(std::span<unsigned char, kMd5Size> digest) {
    if (!state_->good) return false;
    // Cleared first, so a second Finish without a new Start fails instead of finalising twice.
    state_->good = false;
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(state_->context.get(), value, &length) != 1 || length != kMd5Size) return false;
    std::memcpy(digest.data(), value, kMd5Size);
    return true;
}

}  // namespace tavrix
