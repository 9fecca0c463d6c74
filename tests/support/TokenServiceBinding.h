#pragma once
// A stand-in for the software-token service and the binding of its entry
// points into a CRSASecurIDSDI, which the product never does. The service is
// process-wide, as the real one is: its codes follow the token clock in
// whole minutes (token code "4000NN" for minute NN, passcode = PIN + token
// code, next codes one minute on), and it answers at once.
//
// The token clock is kept as whole minutes away from the wall clock, so a
// minute boundary passing during a test moves nothing.
#include <cstdint>
#include <string>
#include <vector>

class CRSASecurIDSDI;

class TokenServiceBinding {
public:
    struct State {
        long minuteOffset = 0;       // where SetTokenTime put the token clock
        long passedMinutes = 0;      // time the test lets pass
        bool sameNextCode = false;   // the next codes equal the current ones
        bool failOpen = false;
        bool failSetTokenTime = false;
        bool failGetPasscode = false;
        uint32_t tokens = 1;
        int errorNumber = 7;
        std::string errorText = "token locked";
        std::vector<long> setTimeOffsets;  // each SetTokenTime, seconds from now
        int opens = 0;
        int closes = 0;
        int getPasscodes = 0;
        // Output buffers of GetPasscode still holding bytes when the service
        // was closed.
        int dirtyBuffersAtClose = 0;
    };

    static State& state();
    // Back to a fresh service.
    static void reset();
    // Gives the interface the service's entry points and makes it available.
    static void bind(CRSASecurIDSDI& token);

    // The process-wide record of used passcodes, reached directly.
    static void recordUsed(const std::string& passcode, int64_t time);
    static void pruneUsed(int64_t now);
    static bool isUsed(const std::string& passcode);

    // The codes of the token at `minute` (the token clock's minute).
    static long currentMinute();
    static std::string tokencode(long minute);
};
