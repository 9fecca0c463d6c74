#pragma once
// What every use of libxml2 in this program sets up around itself: the one
// initialisation libxml2 wants before parses run on several threads, and a
// quiet generic error channel for the length of one use.
#include <mutex>

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

namespace Libxml2Use {

inline void Init()
{
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

inline void quietGenericError(void* /*ctx*/, const char* /*msg*/, ...) {}

// libxml2's context handlers and its encoders report through the thread's
// generic error channel, which writes to stderr. While one of these lives the
// channel is quiet (libxml2 keeps it per thread); the previous one is put
// back when it goes. Failures are logged by the caller.
class QuietGenericErrors {
public:
    QuietGenericErrors() : m_func(xmlGenericError), m_ctx(xmlGenericErrorContext)
    {
        xmlSetGenericErrorFunc(nullptr, quietGenericError);
    }
    ~QuietGenericErrors() { xmlSetGenericErrorFunc(m_ctx, m_func); }
    QuietGenericErrors(const QuietGenericErrors&) = delete;
    QuietGenericErrors& operator=(const QuietGenericErrors&) = delete;

private:
    xmlGenericErrorFunc m_func;
    void* m_ctx;
};

}  // namespace Libxml2Use
