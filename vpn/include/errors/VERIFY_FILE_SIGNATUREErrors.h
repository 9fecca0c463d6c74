/*
 * Declares the errors of IVerifyFileSignature for metadata embedded in a file.
 */
#pragma once
#include "StatusCode.h"

/* Filename and version each have two codes, one for a value that can't be read and one for a value
   that is rejected. */
#define VERIFY_FILE_SIGNATURE_ERROR_LIST(X, P) \
    X(P, MISSING_FILENAME, 0x0A, ":Could not retrieve embedded original filename from file") \
    X(P, FILENAME_MISMATCH, 0x0B, ":Could not match embedded original filename") \
    X(P, MISSING_FILEVERSION, 0x0C, ":Could not retrieve embedded version infomation from file") \
    X(P, UNSUPPORTED_FILEVERSION, 0x0D, ":Unsupported file version") \

PXN_DECLARE_ERRORS(VERIFY_FILE_SIGNATURE, 0xB7, IVerifyFileSignature, VERIFY_FILE_SIGNATURE_ERROR_LIST)
