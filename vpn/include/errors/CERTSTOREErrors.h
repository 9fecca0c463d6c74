#pragma once
#include "StatusCode.h"

#define CERTSTORE_ERROR_LIST(X, P) \
    X(P, UNKNOWN_STORE_TYPE, "") \
    X(P, PROVIDER_ERROR, "") \
    X(P, HASH_MISMATCH, "") \
    X(P, GET_REVOKE_FLAG_FAILED, "") \
    X(P, CERT_NOT_FOUND, "") \
    X(P, CERTSTORE_NOT_FOUND, "") \
    X(P, CERT_IMPORT_FAILED, "") \
    X(P, BAD_PASSWORD, "") \
    X(P, NSS_LIBRARIES_NOT_FOUND, "") \
    X(P, NSS_INIT_FAILED, "") \
    X(P, NO_STORE, "") \
    X(P, CERT_DELETE_FAILED, "") \
    X(P, COLLECTIVE_ALREADY_LOCKED_FOR_STORE, "") \
    X(P, BAD_PKCS12_PASSWORD, "") \
    X(P, CANCELED, ":The operation was canceled") \
    X(P, NO_KEY, ":No key was found for the certificate") \
    X(P, CLEAR_FAILED, "") \
    X(P, VERIFY_TOUCHID_NO_PIN_SET, "") \
    X(P, OPERATION_NOT_SUPPORTED, "") \

PXN_DECLARE_ERRORS(CERTSTORE, 0x20, CCertStore, CERTSTORE_ERROR_LIST)
