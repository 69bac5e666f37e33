// SPDX-License-Identifier: BSD-3-Clause
// A test authority and server certificates made by Debian's openssl in a temporary folder, for
// the TLS front of RtmpTestServer: each is for "localhost" and 127.0.0.1 unless it says so.
#ifndef RC_TESTS_KELDA_TLS_TEST_CERTIFICATES_H
#define RC_TESTS_KELDA_TLS_TEST_CERTIFICATES_H

#include <string>

#include "kelda/rtmp_test_server.h"
#include "kelda/run_kelda.h"

namespace rc_test {

class TlsTestCertificates {
 public:
  TlsTestCertificates() : mDir(MakeTempDir()) {
    // The expired one is signed by `openssl ca`, the only way here to date a certificate back.
    const std::string script = R"(set -e
key() {
  name=$1 common=$2
  shift 2
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$name.key" \
    -subj "/CN=$common" "$@" 2>/dev/null
}
names="subjectAltName=DNS:localhost,IP:127.0.0.1"
key ca "kelda test authority" -x509 -days 2 -out ca.pem
for name in valid expired; do key $name localhost -out $name.csr; echo "$names" >$name.ext; done
key other other.invalid -out other.csr
echo "subjectAltName=DNS:other.invalid" >other.ext
for name in valid other; do
  openssl x509 -req -in $name.csr -CA ca.pem -CAkey ca.key -set_serial 0x$(openssl rand -hex 8) \
    -days 2 -extfile $name.ext -out $name.pem 2>/dev/null
done
printf '[ca]\ndefault_ca=test\n[test]\ndatabase=index.txt\nnew_certs_dir=.\nserial=serial\n' >ca.cnf
printf 'default_md=sha256\npolicy=any\n[any]\ncommonName=supplied\n' >>ca.cnf
: >index.txt
echo 01 >serial
openssl ca -batch -config ca.cnf -cert ca.pem -keyfile ca.key -in expired.csr -out expired.pem \
  -startdate 20200101000000Z -enddate 20200102000000Z -extfile expired.ext -notext 2>/dev/null
key self localhost -x509 -days 2 -addext "$names" -out self.pem
echo made)";
    std::ofstream(mDir + "/make.sh") << script;
    mMade = RunCommand("cd '" + mDir + "' && sh make.sh") == "made\n";
  }

  bool Made() const { return mMade; }
  std::string Authority() const { return mDir + "/ca.pem"; }
  RtmpTlsFront Valid() const { return Front("valid"); }
  RtmpTlsFront ForOtherName() const { return Front("other"); }  // other.invalid only
  RtmpTlsFront Expired() const { return Front("expired"); }     // on 2 January 2020
  RtmpTlsFront SelfSigned() const { return Front("self"); }

 private:
  RtmpTlsFront Front(const std::string& name) const {
    RtmpTlsFront front;
    front.certificateFile = mDir + "/" + name + ".pem";
    front.keyFile = mDir + "/" + name + ".key";
    return front;
  }

  std::string mDir;
  bool mMade = false;
};

}  // namespace rc_test

#endif  // RC_TESTS_KELDA_TLS_TEST_CERTIFICATES_H
