/*
 * Makes a driver object through the class factory's function and expects S_OK.
 */
#include "asio_test_support.h"

#include "driver_factory.h"

namespace asiotest {

CUnknown* DriverRef::CreateDriverObjectForTest() {
    HRESULT hr = S_OK;
    CUnknown* object = CreateDriverObject(nullptr, &hr);
    EXPECT_EQ(hr, S_OK);
    return object;
}

}  // namespace asiotest
