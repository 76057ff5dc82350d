// Prints the freedesktop.org desktop entry of the program, so that menus show
// it under the identity the shell itself carries.
//   qv-desktop-entry EXECUTABLE

#include <iostream>

#include "core/identity.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: qv-desktop-entry EXECUTABLE\n";
    return 2;
  }
  const auto& id = qv::k_identity;
  std::cout << "[Desktop Entry]\n"
            << "Type=Application\n"
            << "Version=1.5\n"
            << "Name=" << id.product_name << "\n"
            << "Comment=Plateforme de communication souveraine européenne\n"
            << "Exec=" << argv[1] << "\n"
            << "Icon=" << id.identifier << "\n"
            << "Terminal=false\n"
            << "Categories=Network;InstantMessaging;Chat;\n"
            << "StartupNotify=true\n"
            << "StartupWMClass=" << id.identifier << "\n";
  return std::cout ? 0 : 1;
}
