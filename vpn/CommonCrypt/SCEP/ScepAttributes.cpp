/*
 * Builds single-valued attributes onto a caller's list and copies values back out as buffers the
 * caller must free. Both directions use 0 for failure, so a successful read has a positive count.
 */
#include "CommonCrypt/SCEP/ScepAttributes.h"

#include <cstdlib>
#include <cstring>

int scep_attribute_add(STACK_OF(X509_ATTRIBUTE) * attrs, int nid, int type, const unsigned char* data,
                       size_t data_len)
{
    if (attrs == nullptr || data == nullptr || data_len == 0 || data_len > static_cast<size_t>(INT32_MAX)) {
        return 0;
    }
    X509_ATTRIBUTE* attr = X509_ATTRIBUTE_create_by_NID(nullptr, nid, type, data, static_cast<int>(data_len));
    // Once pushed, the attribute belongs to the list; it is freed here only when that did not
    // happen.
    if (attr == nullptr || sk_X509_ATTRIBUTE_push(attrs, attr) <= 0) {
        X509_ATTRIBUTE_free(attr);
        return 0;
    }
    return 1;
}

int scep_attribute_get(const STACK_OF(X509_ATTRIBUTE) * attribs, int nid, int type, unsigned char** buffer)
{
    if (attribs == nullptr || buffer == nullptr || (type != V_ASN1_OCTET_STRING && type != V_ASN1_PRINTABLESTRING)) {
        return 0;
    }
    const int at = X509at_get_attr_by_NID(attribs, nid, -1);
    if (at < 0) {
        return 0;
    }
    X509_ATTRIBUTE* attr = X509at_get_attr(attribs, at);
    const ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(attr, 0);
    if (value == nullptr || value->type != type || value->value.asn1_string == nullptr) {
        return 0;
    }
    const ASN1_STRING* text = value->value.asn1_string;
    const int length = ASN1_STRING_length(text);
    if (length < 0) {
        return 0;
    }
    // A PrintableString "19" counts 3 with its terminator, and an empty one counts 1. An empty
    // OCTET STRING counts 0, which could not be told from failure, so nothing is allocated for it.
    const size_t count = static_cast<size_t>(length) + (type == V_ASN1_PRINTABLESTRING ? 1 : 0);
    if (count == 0) {
        return 0;
    }
    unsigned char* copy = static_cast<unsigned char*>(malloc(count));
    if (copy == nullptr) {
        return 0;
    }
    if (length > 0) {
        memcpy(copy, ASN1_STRING_get0_data(text), static_cast<size_t>(length));
    }
    if (type == V_ASN1_PRINTABLESTRING) {
        copy[length] = '\0';
    }
    *buffer = copy;
    return static_cast<int>(count);
}
