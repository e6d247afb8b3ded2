/*
 * Seals and opens single audio or hello datagrams with AES-GCM, splits an audio body into its
 * packets, and judges counters for repeats. seal builds header, nonce, ciphertext and tag in one
 * buffer, and open walks the same layout back once peek has checked length and marker. Nothing is
 * remembered between datagrams except in a ReplayWindow, which the caller feeds with counters from
 * opened datagrams. The caller must not seal twice with the same key, kind and counter, because
 * GCM loses its protection when a nonce repeats.
 */
#include "host/transport/fast_datagram.h"

#include "host/transport/cable_frame.h"

#include <openssl/evp.h>

#include <memory>

namespace parvolan::fast {

namespace {

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

const EVP_CIPHER* cipherFor(QByteArrayView key) {
    if (key.size() == 16)
        return EVP_aes_128_gcm();
    if (key.size() == 32)
        return EVP_aes_256_gcm();
    return nullptr;
}

const unsigned char* bytes(QByteArrayView view) { return reinterpret_cast<const unsigned char*>(view.data()); }

} // namespace

bool validKey(QByteArrayView key) { return key.size() == 16 || key.size() == 32; }

std::optional<QByteArray> seal(QByteArrayView key, DatagramKind kind, std::uint32_t tag, std::uint64_t counter,
                               QByteArrayView body) {
    const EVP_CIPHER* cipher = cipherFor(key);
    if (!cipher)
        return std::nullopt;
    // A body of 100 bytes makes 8 + 12 + 100 + 16 = 136 bytes. The zero fill also supplies bytes 9
    // to 11 of the nonce, which no line below writes.
    QByteArray out(qsizetype(kHeaderSize + kNonceSize) + body.size() + qsizetype(kTagSize), '\0');
    char* at = out.data();
    at[0] = 'V';
    at[1] = 'U';
    at[2] = char(kind);
    at[3] = 0;
    cable::putU32(at + 4, tag);
    // The nonce starts with the kind, so an audio and a hello datagram with equal counters under
    // one key still differ in their nonces.
    at[8] = char(kind);
    cable::putU64(at + 12, counter);
    CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int length = 0;
    unsigned char* cipherText = reinterpret_cast<unsigned char*>(at + kHeaderSize + kNonceSize);
    // The cipher is set first without key or nonce, since the nonce length must be known before
    // the nonce is given. The last call has no output buffer: it feeds the header in as
    // authenticated data, which stays readable but cannot be changed unnoticed.
    if (!context || EVP_EncryptInit_ex(context.get(), cipher, nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, int(kNonceSize), nullptr) != 1
        || EVP_EncryptInit_ex(context.get(), nullptr, nullptr, bytes(key), reinterpret_cast<unsigned char*>(at + kHeaderSize)) != 1
        || EVP_EncryptUpdate(context.get(), nullptr, &length, reinterpret_cast<unsigned char*>(at), int(kHeaderSize)) != 1)
        return std::nullopt;
    if (!body.isEmpty() && EVP_EncryptUpdate(context.get(), cipherText, &length, bytes(body), int(body.size())) != 1)
        return std::nullopt;
    if (EVP_EncryptFinal_ex(context.get(), cipherText + body.size(), &length) != 1
        || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, int(kTagSize), cipherText + body.size()) != 1)
        return std::nullopt;
    return out;
}

std::optional<Header> peek(QByteArrayView datagram) {
    if (std::size_t(datagram.size()) < kMinDatagram || datagram[0] != 'V' || datagram[1] != 'U')
        return std::nullopt;
    // Nothing is authenticated yet; these values serve to find the key to open the datagram with.
    return Header{std::uint8_t(datagram[2]), cable::getU32(datagram.data() + 4)};
}

std::optional<Opened> open(QByteArrayView datagram, QByteArrayView key) {
    const EVP_CIPHER* cipher = cipherFor(key);
    // peek comes before the index: it ensures at least 36 bytes, so byte 8 exists and textSize
    // below cannot be negative.
    if (!cipher || !peek(datagram) || datagram[8] != datagram[2])
        return std::nullopt;
    const qsizetype textSize = datagram.size() - qsizetype(kHeaderSize + kNonceSize + kTagSize);
    const unsigned char* all = bytes(datagram);
    const unsigned char* cipherText = all + kHeaderSize + kNonceSize;
    // The decrypted bytes count as unverified until the final step accepts the tag; on failure
    // they are dropped with this buffer.
    QByteArray body(textSize, '\0');
    CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int length = 0;
    if (!context || EVP_DecryptInit_ex(context.get(), cipher, nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, int(kNonceSize), nullptr) != 1
        || EVP_DecryptInit_ex(context.get(), nullptr, nullptr, bytes(key), all + kHeaderSize) != 1
        || EVP_DecryptUpdate(context.get(), nullptr, &length, all, int(kHeaderSize)) != 1)
        return std::nullopt;
    if (textSize > 0
        && EVP_DecryptUpdate(context.get(), reinterpret_cast<unsigned char*>(body.data()), &length, cipherText, int(textSize)) != 1)
        return std::nullopt;
    // OpenSSL takes the expected tag through a non-const pointer but does not write it.
    if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, int(kTagSize),
                            const_cast<unsigned char*>(cipherText + textSize)) != 1
        || EVP_DecryptFinal_ex(context.get(), reinterpret_cast<unsigned char*>(body.data()) + textSize, &length) != 1)
        return std::nullopt;
    return Opened{cable::getU64(datagram.data() + 12), std::move(body)};
}

std::vector<QByteArrayView> audioEntries(QByteArrayView body) {
    std::vector<QByteArrayView> entries;
    qsizetype at = 0;
    while (body.size() - at >= 2) {
        // The unsigned casts prevent sign extension: bytes 0x01 0x90 give 400. The views returned
        // point into the body's memory and must not outlive it.
        const qsizetype length = (qsizetype(std::uint8_t(body[at])) << 8) | std::uint8_t(body[at + 1]);
        if (length == 0 || body.size() - at - 2 < length)
            break;
        entries.push_back(body.sliced(at + 2, length));
        at += 2 + length;
    }
    return entries;
}

bool ReplayWindow::accept(std::uint64_t counter) {
    if (counter == 0)
        return false; // senders count from 1
    if (counter > m_highest) {
        const std::uint64_t shift = counter - m_highest;
        // Going from 10 to 13 shifts by 3, so the mark for 10 moves to bit 3. Shifting a 64-bit
        // value by 64 or more is undefined in C++, hence the separate case.
        m_seen = shift >= kSpan ? 0 : m_seen << shift;
        m_seen |= 1;
        m_highest = counter;
        return true;
    }
    const std::uint64_t age = m_highest - counter;
    // With 100 as the highest, 37 has age 63 and is still judged, while 36 has age 64 and is
    // refused.
    if (age >= kSpan)
        return false;
    const std::uint64_t bit = std::uint64_t(1) << age;
    if (m_seen & bit)
        return false;
    m_seen |= bit;
    return true;
}

} // namespace parvolan::fast
