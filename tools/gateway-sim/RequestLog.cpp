/*
 * Writes a JSON object for each request or event to a file shared by the connection threads. open
 * comes first, since lines written without a file are dropped. request and event build a property
 * tree, turn it into text and pass it to writeLine, which alone writes to the stream, under the
 * lock. The tree stores text, so numbers and flags come out as quoted strings.
 */
#include "RequestLog.h"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace gatewaysim {

namespace pt = boost::property_tree;

bool RequestLog::open(const std::string& path, std::string& error)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    // The mode given to open applies only when the file is created, so fchmod also narrows an
    // existing one.
    if (fd < 0 || fchmod(fd, 0600) != 0) {
        error = path + ": " + std::strerror(errno);
        if (fd >= 0) {
            close(fd);
        }
        return false;
    }
    m_file = fdopen(fd, "w");
    if (m_file == nullptr) {
        error = path + ": " + std::strerror(errno);
        // fdopen takes over the descriptor only on success, so it must be closed here.
        close(fd);
        return false;
    }
    return true;
}

RequestLog::~RequestLog()
{
    if (m_file != nullptr) {
        fclose(m_file);
    }
}

void RequestLog::writeLine(const std::string& line)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_file != nullptr) {
        std::fputs(line.c_str(), m_file);
        // Flushed line by line, so a reader sees each entry while the simulator still runs.
        std::fflush(m_file);
    }
}

void RequestLog::request(const RequestRecord& r)
{
    pt::ptree record;
    record.put("event", "request");
    record.put("seq", r.sequence);
    record.put("connection", r.connection);
    record.put("path_count", r.pathCount);
    record.put("method", r.method);
    record.put("path", r.path);
    record.put("has_query", r.hasQuery);
    record.put("target", r.target);
    pt::ptree headers;
    for (const auto& header : r.headers) {
        pt::ptree item;
        item.put("name", header.first);
        item.put("value", header.second);
        // Children with empty keys become a JSON array, which keeps the order and repeated header
        // names.
        headers.push_back(std::make_pair("", item));
    }
    record.add_child("headers", headers);
    record.put("body_length", r.body.size());
    record.put("body", r.body);
    record.put("tls_version", r.tlsVersion);
    record.put("cipher", r.cipher);
    record.put("client_cert", r.clientCertSubject);
    record.put("answered", r.answered);
    if (!r.sentBody.empty()) {
        record.put("sent_body", r.sentBody);
    }
    std::ostringstream out;
    pt::write_json(out, record, false);
    writeLine(out.str());
}

void RequestLog::event(unsigned long connection, const std::string& what, const std::string& detail)
{
    pt::ptree record;
    record.put("event", what);
    record.put("connection", connection);
    record.put("detail", detail);
    std::ostringstream out;
    pt::write_json(out, record, false);
    writeLine(out.str());
}

}  // namespace gatewaysim
