// Registration of the driver with COM and with ASIO hosts.
#pragma once

#include "build_variant.h"
#include "com.h"

// This build's registration (ThisDriverRegistration()), the exports' work.
HRESULT RegisterDriver();
HRESULT UnregisterDriver();

// The same for any build's entries, with the file to register as the class's
// server (null when it could not be found: the class is then left alone and the
// result reports the failure).
HRESULT RegisterDriverAs(const DriverRegistration& entries, const char* serverPath);
HRESULT UnregisterDriverAs(const DriverRegistration& entries);
