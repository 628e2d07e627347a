#include "platform/keys/key_provider.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <string>

#include "platform/keys/hash.h"
#include "platform/keys/key_provider_internal.h"
#include "platform/keys/sign_verify.h"
#include "platform/os/files.h"
#include "platform/os/home.h"
#include "platform/os/last_error.h"
#include "support/test_dirs.h"

namespace quillmark::platform {
namespace {

class KeyProviderTest : public ::testing::Test {
 protected:
  void SetUp() override { SetQuillmarkHome(dir_.path()); }
  void TearDown() override { SetQuillmarkHome(""); }

  ProvHandle Open(std::u16string_view container, std::uint32_t flags = 0,
                  std::u16string_view provider = kSoftwareProviderName) {
    ProvHandle prov;
    EXPECT_TRUE(CryptAcquireContextW(&prov, container, provider, kProvRsaFull, flags))
        << std::hex << GetLastError();
    return prov;
  }

  std::uint32_t AcquireError(std::u16string_view container, std::uint32_t flags,
                             std::u16string_view provider = kSoftwareProviderName,
                             std::uint32_t type = kProvRsaFull) {
    ProvHandle prov;
    SetLastError(0);
    if (CryptAcquireContextW(&prov, container, provider, type, flags)) return 0;
    EXPECT_EQ(prov, nullptr);
    return GetLastError();
  }

  // Hashes |data| with |algid| on |prov|.
  HashHandle Hash(CryptProv& prov, std::uint32_t algid, std::string_view data) {
    HashHandle hash;
    EXPECT_TRUE(CryptCreateHash(prov, algid, nullptr, 0, &hash)) << std::hex << GetLastError();
    if (hash) {
      EXPECT_TRUE(CryptHashData(*hash, AsBytes(data), 0));
    }
    return hash;
  }

  KeyHandle ImportPublic(CryptProv& prov, std::uint32_t spec, CryptProv& verifier) {
    Bytes spki;
    EXPECT_TRUE(CryptExportPublicKeyInfo(prov, spec, kDefaultEncoding, &spki));
    KeyHandle key;
    EXPECT_TRUE(CryptImportPublicKeyInfo(verifier, kDefaultEncoding, spki, &key));
    return key;
  }

  unsigned Mode(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
  }

  testing::ScratchDir dir_;
};

TEST_F(KeyProviderTest, ContainerLifecycleAndErrors) {
  EXPECT_EQ(AcquireError(u"alice", 0), kNteBadKeyset);
  EXPECT_EQ(AcquireError(u"alice", kCryptDeleteKeyset), kNteBadKeyset);

  ProvHandle prov = Open(u"alice", kCryptNewKeyset);
  ASSERT_NE(prov, nullptr);
  EXPECT_EQ(Mode(dir_.File("keys")), 0700u);
  EXPECT_EQ(Mode(dir_.File("keys/alice")), 0700u);
  EXPECT_EQ(AcquireError(u"alice", kCryptNewKeyset), kNteExists);
  EXPECT_FALSE(HasContainerKey(*prov, kAtKeyExchange));

  ASSERT_TRUE(GenerateRsaKeyPair(*prov, kAtKeyExchange, 1024));
  std::string pem_path = dir_.File("keys/alice/exchange.pem");
  EXPECT_EQ(Mode(pem_path), 0600u);
  Bytes pem;
  ASSERT_TRUE(ReadWholeFile(pem_path, &pem));
  EXPECT_EQ(AsChars(pem).substr(0, 27), "-----BEGIN PRIVATE KEY-----");
  EXPECT_TRUE(HasContainerKey(*prov, kAtKeyExchange));
  EXPECT_FALSE(HasContainerKey(*prov, kAtSignature));

  // The names callers ask for reach the same container, in any case.
  for (std::u16string_view name :
       {kMsEnhancedProviderName, kMsBaseProviderName, std::u16string_view(),
        std::u16string_view(u"quillmark software PROVIDER")}) {
    ProvHandle alias = Open(u"alice", 0, name);
    ASSERT_NE(alias, nullptr);
    EXPECT_TRUE(HasContainerKey(*alias, kAtKeyExchange));
  }

  ProvHandle deleted;
  ASSERT_TRUE(CryptAcquireContextW(&deleted, u"alice", kSoftwareProviderName, kProvRsaFull,
                                   kCryptDeleteKeyset));
  EXPECT_EQ(deleted, nullptr);
  EXPECT_FALSE(IsDirectory(dir_.File("keys/alice")));
  EXPECT_EQ(AcquireError(u"alice", 0), kNteBadKeyset);
  // The context opened before the delete no longer finds its key.
  EXPECT_FALSE(HasContainerKey(*prov, kAtKeyExchange));
}

TEST_F(KeyProviderTest, AcquireRefusesBadArguments) {
  EXPECT_EQ(AcquireError(u"x", 0, u"No Such Provider"), kNteKeysetNotDef);
  EXPECT_EQ(AcquireError(u"x", kCryptNewKeyset, kSoftwareProviderName, 24), kNteProvTypeNoMatch);
  EXPECT_EQ(AcquireError(u"x", kCryptNewKeyset | kCryptDeleteKeyset), kNteBadFlags);
  EXPECT_EQ(AcquireError(u"x", 0x4), kNteBadFlags);
  EXPECT_EQ(AcquireError(u"x", kCryptVerifyContext), kNteBadFlags);
  for (std::u16string_view bad : {u".", u"..", u"a/b", u"../keys"}) {
    EXPECT_EQ(AcquireError(bad, kCryptNewKeyset), kNteBadKeysetParam);
  }
  std::u16string lone(1, static_cast<char16_t>(0xD800));
  EXPECT_EQ(AcquireError(lone, kCryptNewKeyset), kNteBadKeysetParam);
  // Nothing was created by any of these.
  EXPECT_TRUE(ListDirectory(dir_.File("keys")).empty());

  // A non-ASCII container name is stored as UTF-8.
  ProvHandle zh = Open(u"\u5f20\u4e09", kCryptNewKeyset);
  EXPECT_TRUE(IsDirectory(dir_.File("keys/\xe5\xbc\xa0\xe4\xb8\x89")));
}

TEST_F(KeyProviderTest, VerificationContextOpensWithoutContainer) {
  for (std::uint32_t flags : {0u, kCryptVerifyContext, kCryptNewKeyset}) {
    ProvHandle prov = Open(u"", flags, kMsEnhancedProviderName);
    ASSERT_NE(prov, nullptr) << flags;
    HashHandle hash = Hash(*prov, kCalgSha1, "abc");
    Bytes sig;
    SetLastError(0);
    EXPECT_FALSE(CryptSignHashW(*hash, kAtKeyExchange, u"", 0, &sig));
    EXPECT_EQ(GetLastError(), kNteNoKey);
  }
  ProvHandle none;
  EXPECT_TRUE(CryptAcquireContextW(&none, u"", u"", kProvRsaFull, kCryptDeleteKeyset));
  EXPECT_EQ(none, nullptr);
  EXPECT_FALSE(IsDirectory(dir_.File("keys")));
}

TEST_F(KeyProviderTest, HashValuesAndAlgorithmTable) {
  struct Row {
    const char* oid;
    std::uint32_t algid;
    const EVP_MD* md;
  } rows[] = {
      {"1.3.14.3.2.26", 0x8004, EVP_sha1()},
      {"1.2.840.113549.2.5", 0x8003, EVP_md5()},
      {"2.16.840.1.101.3.4.2.1", 0x800C, EVP_sha256()},
      {"2.16.840.1.101.3.4.2.2", 0x800D, EVP_sha384()},
      {"2.16.840.1.101.3.4.2.3", 0x800E, EVP_sha512()},
      {"1.2.156.10197.1.401", 0x800F, EVP_sm3()},
  };
  ProvHandle prov = Open(u"");
  for (const Row& row : rows) {
    EXPECT_EQ(CertOIDToAlgId(row.oid), row.algid) << row.oid;
    HashHandle hash = Hash(*prov, row.algid, "hello, ");
    ASSERT_TRUE(CryptHashData(*hash, AsBytes("world"), 0));
    Bytes expected(EVP_MD_get_size(row.md));
    unsigned int len = 0;
    std::string text = "hello, world";
    EVP_Digest(text.data(), text.size(), expected.data(), &len, row.md, nullptr);
    Bytes value, algid, size;
    ASSERT_TRUE(CryptGetHashParam(*hash, kHpHashVal, &value));
    EXPECT_EQ(value, expected) << row.oid;
    ASSERT_TRUE(CryptGetHashParam(*hash, kHpAlgId, &algid));
    EXPECT_EQ(algid, (Bytes{static_cast<std::uint8_t>(row.algid), 0x80, 0, 0}));
    ASSERT_TRUE(CryptGetHashParam(*hash, kHpHashSize, &size));
    EXPECT_EQ(size[0], expected.size());
    // A finished hash takes no more data.
    SetLastError(0);
    EXPECT_FALSE(CryptHashData(*hash, AsBytes("x"), 0));
    EXPECT_EQ(GetLastError(), kNteBadHashState);
  }
  for (const char* unknown :
       {"", "1.3.14.3.2", "1.3.14.3.2.26.1", "1.2.840.113549.1.1.1", "1.2.156.10197.1.501"}) {
    EXPECT_EQ(CertOIDToAlgId(unknown), 0u) << unknown;
  }
  for (std::uint32_t bad : {0u, 0x8001u, 0x8010u, 0x6603u}) {
    HashHandle hash;
    SetLastError(0);
    EXPECT_FALSE(CryptCreateHash(*prov, bad, nullptr, 0, &hash));
    EXPECT_EQ(GetLastError(), kNteBadAlgId) << bad;
    EXPECT_EQ(hash, nullptr);
  }
}

TEST_F(KeyProviderTest, RsaSignVerifyRoundTripsAndRejectsTampering) {
  ProvHandle prov = Open(u"rsa", kCryptNewKeyset);
  ASSERT_TRUE(GenerateRsaKeyPair(*prov, kAtSignature, 2048));
  ProvHandle verifier = Open(u"");
  KeyHandle key = ImportPublic(*prov, kAtSignature, *verifier);
  ASSERT_NE(key, nullptr);
  for (std::uint32_t algid : {kCalgMd5, kCalgSha1, kCalgSha256, kCalgSha384, kCalgSha512}) {
    HashHandle hash = Hash(*prov, algid, "pay 100 to Bob");
    Bytes sig;
    ASSERT_TRUE(CryptSignHashW(*hash, kAtSignature, u"", 0, &sig)) << std::hex << GetLastError();
    EXPECT_EQ(sig.size(), 256u);
    HashHandle check = Hash(*verifier, algid, "pay 100 to Bob");
    EXPECT_TRUE(CryptVerifySignatureW(*check, sig, *key, u"", 0)) << std::hex << GetLastError();

    HashHandle other = Hash(*verifier, algid, "pay 900 to Bob");
    SetLastError(0);
    EXPECT_FALSE(CryptVerifySignatureW(*other, sig, *key, u"", 0));
    EXPECT_EQ(GetLastError(), kNteBadSignature);

    Bytes reversed(sig.rbegin(), sig.rend());  // most significant first: wrong order here
    HashHandle again = Hash(*verifier, algid, "pay 100 to Bob");
    SetLastError(0);
    EXPECT_FALSE(CryptVerifySignatureW(*again, reversed, *key, u"", 0));
    EXPECT_EQ(GetLastError(), kNteBadSignature);
  }
  // A signature over SHA-1 does not pass as one over MD5 of the same data.
  HashHandle sha1 = Hash(*prov, kCalgSha1, "x");
  Bytes sig;
  ASSERT_TRUE(CryptSignHashW(*sha1, kAtSignature, u"", 0, &sig));
  HashHandle md5 = Hash(*verifier, kCalgMd5, "x");
  EXPECT_FALSE(CryptVerifySignatureW(*md5, sig, *key, u"", 0));

  // No key of the other spec.
  HashHandle hash = Hash(*prov, kCalgSha1, "x");
  SetLastError(0);
  EXPECT_FALSE(CryptSignHashW(*hash, kAtKeyExchange, u"", 0, &sig));
  EXPECT_EQ(GetLastError(), kNteNoKey);
  EXPECT_FALSE(CryptSignHashW(*hash, 3, u"", 0, &sig));
  EXPECT_EQ(GetLastError(), kNteBadKey);
  EXPECT_FALSE(CryptSignHashW(*hash, kAtSignature, u"", 1, &sig));
  EXPECT_EQ(GetLastError(), kNteBadFlags);
}

TEST_F(KeyProviderTest, Sm2SignVerifyUsesTheKeysOwnIdentityHash) {
  ProvHandle prov = Open(u"sm2", kCryptNewKeyset);
  ASSERT_TRUE(GenerateSm2KeyPair(*prov, kAtSignature));
  ASSERT_TRUE(GenerateSm2KeyPair(*prov, kAtKeyExchange));
  ProvHandle verifier = Open(u"");
  KeyHandle sig_key = ImportPublic(*prov, kAtSignature, *verifier);
  KeyHandle exch_key = ImportPublic(*prov, kAtKeyExchange, *verifier);

  HashHandle hash = Hash(*prov, kCalgSm3, "message");
  Bytes by_sig, by_exch;
  ASSERT_TRUE(CryptSignHashW(*hash, kAtSignature, u"", 0, &by_sig)) << std::hex << GetLastError();
  ASSERT_TRUE(CryptSignHashW(*hash, kAtKeyExchange, u"", 0, &by_exch));
  EXPECT_EQ(by_sig.size(), 64u);
  EXPECT_EQ(by_exch.size(), 64u);

  HashHandle check = Hash(*verifier, kCalgSm3, "message");
  EXPECT_TRUE(CryptVerifySignatureW(*check, by_sig, *sig_key, u"", 0))
      << std::hex << GetLastError();
  EXPECT_TRUE(CryptVerifySignatureW(*check, by_exch, *exch_key, u"", 0));
  // Each signature belongs to its own key only.
  SetLastError(0);
  EXPECT_FALSE(CryptVerifySignatureW(*check, by_sig, *exch_key, u"", 0));
  EXPECT_EQ(GetLastError(), kNteBadSignature);

  // One flipped bit of s, a short signature and other data all fail.
  Bytes flipped = by_sig;
  flipped[40] ^= 1;
  EXPECT_FALSE(CryptVerifySignatureW(*check, flipped, *sig_key, u"", 0));
  EXPECT_EQ(GetLastError(), kNteBadSignature);
  EXPECT_FALSE(CryptVerifySignatureW(*check, ByteSpan(by_sig).first(63), *sig_key, u"", 0));
  EXPECT_EQ(GetLastError(), kNteBadSignature);
  HashHandle other = Hash(*verifier, kCalgSm3, "messagE");
  EXPECT_FALSE(CryptVerifySignatureW(*other, by_sig, *sig_key, u"", 0));
  EXPECT_EQ(GetLastError(), kNteBadSignature);

  // SM2 keys sign only SM3 hashes; the hash value is e for the signature key,
  // not plain SM3 of the data.
  HashHandle sha = Hash(*prov, kCalgSha256, "message");
  Bytes sig;
  SetLastError(0);
  EXPECT_FALSE(CryptSignHashW(*sha, kAtSignature, u"", 0, &sig));
  EXPECT_EQ(GetLastError(), kNteBadAlgId);
  HashHandle e = Hash(*prov, kCalgSm3, "message");
  Bytes value, plain(32);
  ASSERT_TRUE(CryptGetHashParam(*e, kHpHashVal, &value));
  unsigned int len = 0;
  EVP_Digest("message", 7, plain.data(), &len, EVP_sm3(), nullptr);
  EXPECT_EQ(value.size(), 32u);
  EXPECT_NE(value, plain);
  ProvHandle bare = Open(u"");
  HashHandle bare_hash = Hash(*bare, kCalgSm3, "message");
  ASSERT_TRUE(CryptGetHashParam(*bare_hash, kHpHashVal, &value));
  EXPECT_EQ(value, plain);
}

TEST_F(KeyProviderTest, ImportedPrivateKeyAndPublicKeyChecks) {
  // A PKCS#8 key made outside lands in the container and signs.
  ossl::PkeyPtr rsa(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{1024}));
  ASSERT_NE(rsa, nullptr);
  unsigned char* der = nullptr;
  int len = i2d_PrivateKey(rsa.get(), &der);
  Bytes pkcs8(der, der + len);
  OPENSSL_free(der);
  ProvHandle prov = Open(u"imported", kCryptNewKeyset);
  ASSERT_TRUE(ImportPrivateKeyInfo(*prov, kAtKeyExchange, pkcs8));
  SetLastError(0);
  EXPECT_FALSE(ImportPrivateKeyInfo(*prov, kAtKeyExchange, ByteSpan(pkcs8).first(100)));
  EXPECT_EQ(GetLastError(), kNteBadData);

  ProvHandle verifier = Open(u"");
  unsigned char* spki = nullptr;
  len = i2d_PUBKEY(rsa.get(), &spki);
  Bytes spki_der(spki, spki + len);
  OPENSSL_free(spki);
  KeyHandle key;
  ASSERT_TRUE(CryptImportPublicKeyInfo(*verifier, kDefaultEncoding, spki_der, &key));
  HashHandle hash = Hash(*prov, kCalgSha1, "data");
  Bytes sig;
  ASSERT_TRUE(CryptSignHashW(*hash, kAtKeyExchange, u"", 0, &sig));
  HashHandle check = Hash(*verifier, kCalgSha1, "data");
  EXPECT_TRUE(CryptVerifySignatureW(*check, sig, *key, u"", 0));

  // Truncated or trailing bytes, and a key type that is neither RSA nor SM2.
  KeyHandle bad;
  EXPECT_FALSE(CryptImportPublicKeyInfo(*verifier, kDefaultEncoding,
                                        ByteSpan(spki_der).first(spki_der.size() - 1), &bad));
  Bytes trailing = spki_der;
  trailing.push_back(0);
  EXPECT_FALSE(CryptImportPublicKeyInfo(*verifier, kDefaultEncoding, trailing, &bad));
  ossl::PkeyPtr p256(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  spki = nullptr;
  len = i2d_PUBKEY(p256.get(), &spki);
  Bytes ec_der(spki, spki + len);
  OPENSSL_free(spki);
  SetLastError(0);
  EXPECT_FALSE(CryptImportPublicKeyInfo(*verifier, kDefaultEncoding, ec_der, &bad));
  EXPECT_EQ(GetLastError(), kNteBadAlgId);
  EXPECT_EQ(bad, nullptr);
}

TEST_F(KeyProviderTest, HandlesMayBeReleasedInAnyOrder) {
  ProvHandle prov = Open(u"order", kCryptNewKeyset);
  ASSERT_TRUE(GenerateSm2KeyPair(*prov, kAtSignature));
  HashHandle hash = Hash(*prov, kCalgSm3, "late");
  CryptReleaseContext(std::move(prov));
  Bytes sig;
  EXPECT_TRUE(CryptSignHashW(*hash, kAtSignature, u"", 0, &sig));
  CryptDestroyHash(std::move(hash));
}

// A provider whose container signs on a device that the user may cancel.
class CancellingToken : public KeyProviderBackend {
 public:
  explicit CancellingToken(std::uint32_t error) : error_(error) {}
  class Container : public KeyContainer {
   public:
    Container(ossl::PkeyPtr key, std::uint32_t error) : key_(std::move(key)), error_(error) {}
    std::uint32_t GetPublicKey(std::uint32_t, ossl::PkeyPtr* out) override {
      EVP_PKEY_up_ref(key_.get());
      out->reset(key_.get());
      return 0;
    }
    std::uint32_t SignDigest(std::uint32_t, const EVP_MD*, ByteSpan, Bytes*) override {
      return error_;
    }
    std::uint32_t PutPrivateKey(std::uint32_t, EVP_PKEY*) override { return kNteFail; }

   private:
    ossl::PkeyPtr key_;
    std::uint32_t error_;
  };
  std::uint32_t OpenContainer(const std::string&, std::unique_ptr<KeyContainer>* out) override {
    *out = std::make_unique<Container>(
        ossl::PkeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{1024})), error_);
    return 0;
  }
  std::uint32_t CreateContainer(const std::string&, std::unique_ptr<KeyContainer>*) override {
    return kNteFail;
  }
  std::uint32_t DeleteContainer(const std::string&) override { return kNteFail; }

 private:
  std::uint32_t error_;
};

TEST_F(KeyProviderTest, DeviceCancelAndTimeoutReachTheCaller) {
  RegisterKeyProviderBackend(u"Test Token Cancel",
                             std::make_shared<CancellingToken>(kScardWCancelledByUser));
  RegisterKeyProviderBackend(u"Test Token Timeout",
                             std::make_shared<CancellingToken>(kScardETimeout));
  for (auto [name, error] : {std::pair{u"test token cancel", kScardWCancelledByUser},
                             std::pair{u"Test Token Timeout", kScardETimeout}}) {
    ProvHandle prov = Open(u"slot0", 0, name);
    ASSERT_NE(prov, nullptr);
    HashHandle hash = Hash(*prov, kCalgSha1, "x");
    Bytes sig = {1};
    SetLastError(0);
    EXPECT_FALSE(CryptSignHashW(*hash, kAtSignature, u"", 0, &sig));
    EXPECT_EQ(GetLastError(), error);
    EXPECT_EQ(sig, Bytes{1});
  }
}

}  // namespace
}  // namespace quillmark::platform
