// What the fuzz targets share: the library started once for lookups that never leave the process,
// a service connection that answers with the fuzzer's bytes, files made from them, and a loopback
// peer that sends them in pieces. Each target runs on one thread.
#ifndef ORVEX_FUZZ_FUZZSUPPORT_H
#define ORVEX_FUZZ_FUZZSUPPORT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/Query.h"
#include "engine/Task.h"
#include "net/OrvexProtocol.h"

namespace OrvexFuzz {

// Configures and initialises the library once per process: no caches, no thread pool, no
// poller, no background tasks, cloud lookups on, every module switched on, quiet log.
void StartLibrary();
// After StartLibrary: the settings it made, with the database directory dir and every IP
// database type kept.
void UseDatabaseDirectory(const std::string& dir);

// A service connection whose reply is the fuzzer's text. With endOfStream, the first reply is
// the peer closing the connection, so the query sends its request again (the restart path).
class ReplyProtocol : public Orvex::OrvexProtocol {
  public:
    ReplyProtocol(const uint8_t* data, size_t size, bool endOfStream);
    int Lookup(const char* path, const char* request, std::vector<char>& reply) override;
    int Send(const char* path, const char* request) override;
    int Receive(std::vector<char>& reply) override;

  private:
    std::vector<char> m_reply;
    bool m_endOfStream;
};

// Splits an input into a first byte of options and the rest.
struct Input {
    Input(const uint8_t* data, size_t size);
    uint8_t options;
    const uint8_t* data;
    size_t size;
};

// Runs a lookup task as a synchronous lookup does, on the reply protocol made from input (the
// option byte's bit 0 asks for the restart path).
void RunTask(Orvex::Task& task, const Input& input);

// Hands the query a reply protocol made from input and lets it read the reply; true when it was
// accepted.
bool ReceiveReply(Orvex::Query& query, const Input& input);

// A file holding the bytes, in a private temporary directory, removed with the object.
class TempFile {
  public:
    TempFile(const uint8_t* data, size_t size, const char* name = "input");
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::string& path() const { return m_path; }
    const std::string& dir() const { return m_dir; }

  private:
    std::string m_dir;
    std::string m_path;
};

// A loopback peer that accepts one connection per Serve, reads and drops what the library
// sends, writes the bytes in pieces whose sizes the option byte's seed chooses, then closes.
class PiecePeer {
  public:
    PiecePeer();
    ~PiecePeer();
    uint16_t port() const { return m_port; }
    // Starts serving one connection on a thread; Finish joins it.
    void Serve(const uint8_t* data, size_t size, uint8_t seed);
    void Finish();

  private:
    int m_listener;
    uint16_t m_port;
    struct Worker;
    Worker* m_worker;
};

}  // namespace OrvexFuzz

#endif
