/*
 * Turns a slash-separated subject text into an OpenSSL X509_NAME in two passes. The first splits
 * the whole text into type and value pairs and refuses malformed text before a name is allocated;
 * the second looks up each type and appends the entry, skipping what it can't use. The caller owns
 * the returned name. A bare "/" passes and gives a name without entries.
 */
#include "CommonCrypt/SCEP/ScepSubjectName.h"

#include <string>
#include <vector>

#include <openssl/objects.h>

#include "CommonCrypt/SCEP/QVSCEPLogging.h"

namespace {

struct Element {
    std::string type;
    std::string value;
    bool joinsPrevious;  // a further value of the previous RDN ("+")
};

}  // namespace

X509_NAME* scep_x509_name_create(const char* subject)
{
    if (subject == nullptr || subject[0] != '/') {
        scep_log(LOG_ERR, "Subject does not start with '/'.");
        return nullptr;
    }
    std::vector<Element> elements;
    const char* sp = subject + 1;
    // Set by a '+' that ends a value and consumed by the next element, so a '+' at the very end of
    // the text adds nothing.
    bool nextJoins = false;
    while (*sp != '\0') {
        Element element{std::string(), std::string(), nextJoins};
        nextJoins = false;
        while (*sp != '\0' && *sp != '=') {
            if (*sp == '\\') {
                if (*++sp == '\0') {
                    scep_log(LOG_ERR, "escape character at end of string");
                    return nullptr;
                }
            }
            element.type += *sp++;
        }
        // sp rests on the '=' here. An empty value is refused only at the end of the text: "/CN="
        // fails, while "/CN=/O=x" stores an empty CN that the second pass skips.
        if (*sp == '\0' || sp[1] == '\0') {
            scep_log(LOG_ERR, "end of string encountered while processing type of subject name element #%d",
                     static_cast<int>(elements.size()));
            return nullptr;
        }
        ++sp;  // the '='
        while (*sp != '\0') {
            if (*sp == '\\') {
                if (*++sp == '\0') {
                    scep_log(LOG_ERR, "escape character at end of string");
                    return nullptr;
                }
                element.value += *sp++;
            } else if (*sp == '/') {
                ++sp;
                break;
            } else if (*sp == '+') {
                nextJoins = true;
                ++sp;
                break;
            } else {
                element.value += *sp++;
            }
        }
        elements.push_back(element);
    }

    X509_NAME* name = X509_NAME_new();
    if (name == nullptr) {
        return nullptr;
    }
    for (const Element& element : elements) {
        const int nid = OBJ_txt2nid(element.type.c_str());
        if (nid == NID_undef) {
            scep_log(LOG_WARN, "Subject Attribute %s has no known NID, skipped", element.type.c_str());
            continue;
        }
        if (element.value.empty()) {
            scep_log(LOG_WARN, "No value provided for Subject Attribute %s, skipped", element.type.c_str());
            continue;
        }
        // With set 0 the entry opens a new RDN, with -1 it joins the last one.
        // "/O=Example+OU=Unit" adds O with 0 and OU with -1; when nothing was added yet there is
        // no RDN to join, so 0 is used.
        const int set = element.joinsPrevious && X509_NAME_entry_count(name) > 0 ? -1 : 0;
        if (X509_NAME_add_entry_by_NID(name, nid, MBSTRING_ASC,
                                       reinterpret_cast<const unsigned char*>(element.value.data()),
                                       static_cast<int>(element.value.size()), -1, set) != 1) {
            scep_log(LOG_ERR, "cannot add Subject Attribute %s", element.type.c_str());
            scep_log_openssl_err();
            X509_NAME_free(name);
            return nullptr;
        }
    }
    return name;
}

X509_NAME* scep_x509_cn_name_create(const char* common_name)
{
    if (common_name == nullptr) {
        return nullptr;
    }
    X509_NAME* name = X509_NAME_new();
    // The length -1 makes OpenSSL measure the text itself, so it must be NUL-terminated.
    if (name != nullptr &&
        X509_NAME_add_entry_by_NID(name, NID_commonName, MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0) != 1) {
        X509_NAME_free(name);
        name = nullptr;
    }
    return name;
}
