#pragma once
// The enrollment protocol library (SCEP, RFC 8894), client side: include
// this one header for all of it. Call scep_init (and scep_logging_set) once
// before anything else; success is SCEP_STATUS_SUCCESS (3), never 0.
#include "CommonCrypt/SCEP/QVSCEPLogging.h"
#include "CommonCrypt/SCEP/ScepAttributes.h"
#include "CommonCrypt/SCEP/ScepAuthz.h"
#include "CommonCrypt/SCEP/ScepBundle.h"
#include "CommonCrypt/SCEP/ScepCertCheck.h"
#include "CommonCrypt/SCEP/ScepCertList.h"
#include "CommonCrypt/SCEP/ScepFingerprint.h"
#include "CommonCrypt/SCEP/ScepIssuerAndSubject.h"
#include "CommonCrypt/SCEP/ScepKeyPair.h"
#include "CommonCrypt/SCEP/ScepLibrary.h"
#include "CommonCrypt/SCEP/ScepLocalCert.h"
#include "CommonCrypt/SCEP/ScepNonce.h"
#include "CommonCrypt/SCEP/ScepPkcs10.h"
#include "CommonCrypt/SCEP/ScepSubjectName.h"
#include "CommonCrypt/SCEP/ScepTypes.h"
#include "CommonCrypt/SCEP/ScepUnwrap.h"
#include "CommonCrypt/SCEP/ScepWrap.h"
