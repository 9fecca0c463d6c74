#pragma once
// The machine id used by certificate enrollment: the serial number that the
// firmware (DMI) reports for the product.
#include <string>

class MachineIDInfo {
public:
    // The serial (at most 255 characters, without a trailing line feed).
    // False, with strMachineID empty, when the serial is missing, unreadable
    // or empty.
    static bool GetMachineID(std::string& strMachineID);
};
