#pragma once

#include <string_view>

namespace kestrino {

// The root certificates that announcement requests trust, as one PEM bundle. The build takes
// them from the system's bundle so that the running program never consults the system's store.
std::string_view root_certificates_pem();

}  // namespace kestrino
