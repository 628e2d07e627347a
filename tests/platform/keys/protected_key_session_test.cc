// Software keys kept encrypted at rest: imported with --protect, the key
// file is encrypted PKCS#8 that no tool reads without the passphrase, and a
// control asks for the passphrase at the key's first use (once per
// control), refuses a wrong one with its own code and stops at a cancel.
#include <gtest/gtest.h>

#include <string>

#include "platform/os/files.h"
#include "support/cert_factory.h"
#include "support/live_session.h"
#include "support/session_answers.h"
#include "support/sign_session.h"
#include "support/test_dirs.h"

namespace quillmark::platform {
namespace {

using json::Value;
using testing::Decode;
using testing::LiveSession;
using testing::Result;
using testing::RunShellCapture;

constexpr std::int64_t kErrorInvalidPasswordCode = 86;
constexpr std::int64_t kScardWCancelledByUserCode = -2146434962;  // 0x8010006E

class ProtectedKeySessionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    scratch_ = new testing::ScratchDir;
    testing::EvpPkeyPtr key = testing::MakeRsaKey();
    testing::CertSpec spec;
    spec.subject = testing::NameBuilder().Add("CN", "Protected Signer").Der();
    spec.subject_key = key.get();
    spec.extensions = {{"keyUsage", "critical,digitalSignature,keyEncipherment"}};
    const Bytes cert = testing::MakeCertificate(spec);
    ASSERT_TRUE(testing::WriteBytes(scratch_->File("cert.pem"),
                                    AsBytes(testing::DerToPem(cert, "CERTIFICATE"))));
    ASSERT_TRUE(
        testing::WriteBytes(scratch_->File("key.pem"), AsBytes(testing::PrivateKeyPem(key.get()))));
    ASSERT_TRUE(testing::WriteBytes(scratch_->File("pass.txt"), AsBytes("s3cret words\n")));
    std::string out;
    ASSERT_EQ(Cli("store --home '" + Home() + "' import MY --cert '" + scratch_->File("cert.pem") +
                      "' --key '" + scratch_->File("key.pem") + "' --protect --protect-fd 3 3<'" +
                      scratch_->File("pass.txt") + "'",
                  &out),
              0)
        << out;
    EXPECT_NE(out.find("protected by a passphrase"), std::string::npos) << out;
    // The CA of the self-signed signer, for openssl.
    ASSERT_EQ(
        Cli("store --home '" + Home() + "' add ROOT '" + scratch_->File("cert.pem") + "'", &out), 0)
        << out;
  }

  static void TearDownTestSuite() {
    delete scratch_;
    scratch_ = nullptr;
  }

  static std::string Home() { return scratch_->File("home"); }

  static int Cli(const std::string& args, std::string* out) {
    return RunShellCapture(std::string(QM_CLI_PATH) + " " + args + " 2>&1", out);
  }

  // The one key file the import wrote.
  static std::string KeyFile() {
    for (const std::string& container : ListDirectory(Home() + "/keys")) {
      return Home() + "/keys/" + container + "/exchange.pem";
    }
    return "";
  }

  LiveSession Start(const std::string& ui) {
    EXPECT_TRUE(testing::WriteBytes(work_.File("ui.txt"), AsBytes(ui)));
    return LiveSession(Home(), work_.File("ui.txt"));
  }

  static std::vector<const Value*> PinDialogs(const Value& a) {
    std::vector<const Value*> pins;
    for (const Value& d : a.Find(u"dialogs")->array()) {
      if (d.Find(u"kind")->string() == u"pin") pins.push_back(&d);
    }
    return pins;
  }

  static testing::ScratchDir* scratch_;
  testing::ScratchDir work_;
};

testing::ScratchDir* ProtectedKeySessionTest::scratch_ = nullptr;

TEST_F(ProtectedKeySessionTest, TheKeyFileIsEncryptedPkcs8) {
  const std::string file = KeyFile();
  Bytes pem;
  ASSERT_TRUE(ReadWholeFile(file, &pem)) << file;
  EXPECT_NE(AsChars(pem).find("-----BEGIN ENCRYPTED PRIVATE KEY-----"), std::string::npos);
  EXPECT_EQ(AsChars(pem).find("BEGIN PRIVATE KEY"), std::string::npos);
  std::string out;
  EXPECT_NE(RunShellCapture("openssl pkey -noout -passin pass: -in '" + file + "' 2>&1", &out), 0);
  EXPECT_EQ(RunShellCapture(
                "openssl pkey -noout -passin 'pass:s3cret words' -in '" + file + "' 2>&1", &out),
            0)
      << out;
}

TEST_F(ProtectedKeySessionTest, SigningAsksThePassphraseOncePerControl) {
  LiveSession s = Start("pin s3cret words\n");
  EXPECT_ANSWER(s.Call("QMSetPlainText", {u"protected 1"}), 0, 0);
  Value first = s.Call("QMAttachedSign", {u"CN=Protected Signer"});
  EXPECT_ANSWER(first, 0, 0);
  std::vector<const Value*> pins = PinDialogs(first);
  ASSERT_EQ(pins.size(), 1u);
  EXPECT_TRUE(pins[0]->Find(u"passphrase")->boolean());
  EXPECT_EQ(pins[0]->Find(u"answer")->string(), u"pin");

  ASSERT_TRUE(testing::WriteBytes(work_.File("sig.der"), Decode(Result(first))));
  std::string out;
  EXPECT_EQ(
      RunShellCapture("openssl cms -verify -binary -inform DER -in '" + work_.File("sig.der") +
                          "' -CAfile '" + scratch_->File("cert.pem") + "' -purpose any 2>&1",
                      &out),
      0)
      << out;
  EXPECT_NE(out.find("protected 1"), std::string::npos) << out;

  EXPECT_ANSWER(s.Call("QMSetPlainText", {u"protected 2"}), 0, 0);
  Value second = s.Call("QMAttachedSign", {u"CN=Protected Signer"});
  EXPECT_ANSWER(second, 0, 0);
  EXPECT_TRUE(PinDialogs(second).empty());
}

TEST_F(ProtectedKeySessionTest, AWrongOrCancelledPassphraseSignsNothing) {
  LiveSession s = Start("pin s3cret word\ncancel\npin s3cret words\n");
  EXPECT_ANSWER(s.Call("QMSetPlainText", {u"wrong"}), 0, 0);
  Value wrong = s.Call("QMAttachedSign", {u"CN=Protected Signer"});
  EXPECT_EQ(wrong.Find(u"hr")->integer(), 1);
  EXPECT_EQ(wrong.Find(u"errorCode")->integer(), kErrorInvalidPasswordCode);
  EXPECT_TRUE(Result(wrong).empty());

  EXPECT_ANSWER(s.Call("QMSetPlainText", {u"cancelled"}), 0, 0);
  Value cancelled = s.Call("QMAttachedSign", {u"CN=Protected Signer"});
  EXPECT_EQ(cancelled.Find(u"hr")->integer(), 1);
  EXPECT_EQ(cancelled.Find(u"errorCode")->integer(), kScardWCancelledByUserCode);

  EXPECT_ANSWER(s.Call("QMSetPlainText", {u"right"}), 0, 0);
  EXPECT_ANSWER(s.Call("QMAttachedSign", {u"CN=Protected Signer"}), 0, 0);
}

TEST_F(ProtectedKeySessionTest, ProtectNeedsAPassphraseFromSomewhere) {
  std::string out;
  const std::string import = "store --home '" + work_.File("other") + "' import MY --cert '" +
                             scratch_->File("cert.pem") + "' --key '" + scratch_->File("key.pem") +
                             "' --protect";
  EXPECT_EQ(Cli(import + " </dev/null", &out), 1);
  EXPECT_NE(out.find("--protect needs a passphrase"), std::string::npos) << out;
  EXPECT_EQ(Cli(import + " --protect-fd 3 3</dev/null", &out), 1);
  EXPECT_NE(out.find("passphrase"), std::string::npos) << out;
  // Nothing was written.
  EXPECT_FALSE(IsDirectory(work_.File("other") + "/keys")) << out;
}

}  // namespace
}  // namespace quillmark::platform
