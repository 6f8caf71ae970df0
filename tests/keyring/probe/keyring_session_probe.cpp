// keyring_session_probe OP [ARGS]... — one output line per operation:
//   available                  -> "available yes|no"
//   set SERVICE ACCOUNT VALUE  -> "set ok" | "set error: ..."
//   get SERVICE ACCOUNT        -> "get ok VALUE" | "get notfound" | "get error: ..."
//   delete SERVICE ACCOUNT     -> "delete ok" | "delete notfound" | "delete error: ..."
//   system-set DIR SERVICE ACCOUNT VALUE
//                              -> as set, through the automatic choice of store
// The first line is always "probe started".
#include <iostream>
#include <string>

#include "keyring/keyring.h"

using tessvar::keyring::ErrKeyringNotFound;
using tessvar::keyring::KeyringBackend;

namespace {

void report(const char* op, const tessvar::support::Error& err) {
  if (!err) {
    std::cout << op << " ok\n";
  } else if (tessvar::support::Is(err, ErrKeyringNotFound())) {
    std::cout << op << " notfound\n";
  } else {
    std::cout << op << " error: " << err.Message() << "\n";
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::cout << "probe started\n";
  tessvar::keyring::SecretServiceKeyring ss;
  for (int i = 1; i < argc;) {
    std::string op = argv[i++];
    auto need = [&](int n) {
      if (i + n > argc) {
        std::cout << op << " error: missing arguments\n";
        return false;
      }
      return true;
    };
    if (op == "available") {
      std::cout << "available " << (tessvar::keyring::SecretServiceAvailable() ? "yes" : "no") << "\n";
    } else if (op == "set") {
      if (!need(3)) return 2;
      report("set", ss.Set(argv[i], argv[i + 1], argv[i + 2]));
      i += 3;
    } else if (op == "get") {
      if (!need(2)) return 2;
      auto v = ss.Get(argv[i], argv[i + 1]);
      if (v.ok()) {
        std::cout << "get ok " << *v << "\n";
      } else {
        report("get", v.error());
      }
      i += 2;
    } else if (op == "delete") {
      if (!need(2)) return 2;
      report("delete", ss.Delete(argv[i], argv[i + 1]));
      i += 2;
    } else if (op == "system-set") {
      if (!need(4)) return 2;
      std::string dir = argv[i];
      tessvar::keyring::SystemKeyring system([dir] { return dir; });
      report("system-set", system.Set(argv[i + 1], argv[i + 2], argv[i + 3]));
      i += 4;
    } else {
      std::cout << op << " error: unknown operation\n";
      return 2;
    }
  }
  std::cout.flush();
  return 0;
}
