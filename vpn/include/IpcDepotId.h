#pragma once
// Which IPC depot a connection is for. The agent service has the only one;
// both the depot and the client transport that connects to it name it.

enum IPCDEPOT_ID : unsigned int {
    IPCDEPOT_ID_AGENT = 1,
};
