/*
 * Gives module 0x20 its codes for finding, importing, deleting and unlocking certificates in a
 * store, and for loading NSS.
 */
#pragma once
#include "StatusCode.h"

/* Names shared with the CERTIFICATE list have other indexes here: BAD_PASSWORD is 0x11, not 0x1C,
   so translate between modules by name, never by index. */
#define CERTSTORE_ERROR_LIST(X, P) \
    X(P, UNKNOWN_STORE_TYPE, 0x0A, "") \
    X(P, PROVIDER_ERROR, 0x0B, "") \
    X(P, HASH_MISMATCH, 0x0C, "") \
    X(P, GET_REVOKE_FLAG_FAILED, 0x0D, "") \
    X(P, CERT_NOT_FOUND, 0x0E, "") \
    X(P, CERTSTORE_NOT_FOUND, 0x0F, "") \
    X(P, CERT_IMPORT_FAILED, 0x10, "") \
    X(P, BAD_PASSWORD, 0x11, "") \
    X(P, NSS_LIBRARIES_NOT_FOUND, 0x12, "") \
    X(P, NSS_INIT_FAILED, 0x13, "") \
    X(P, NO_STORE, 0x14, "") \
    X(P, CERT_DELETE_FAILED, 0x15, "") \
    X(P, COLLECTIVE_ALREADY_LOCKED_FOR_STORE, 0x16, "") \
    X(P, BAD_PKCS12_PASSWORD, 0x17, "") \
    X(P, CANCELED, 0x18, ":The operation was canceled") \
    X(P, NO_KEY, 0x19, ":No key was found for the certificate") \
    X(P, CLEAR_FAILED, 0x1A, "") \
    X(P, VERIFY_TOUCHID_NO_PIN_SET, 0x1B, "") \
    X(P, OPERATION_NOT_SUPPORTED, 0x1C, "") \

PXN_DECLARE_ERRORS(CERTSTORE, 0x20, CCertStore, CERTSTORE_ERROR_LIST)
