#pragma once

// What the protocol client's tests share: a printer emulator on the running test's own loopback
// address (fixed ports 9100 and 9111), the driver text log of the test's machine root, and a USB
// transaction executor that carries each request to the emulator's HTTP port over a real socket.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "EmulatorTestSupport.h"
#include "FaultModes.h"
#include "HttpMessageLength.h"
#include "IUsbTransactionExecutor.h"
#include "Journal.h"
#include "PrinterEmulator.h"
#include "PrinterModel.h"
#include "win32/MachineRoot.h"

namespace tovlclienttest
{
// An emulator scenario whose printer lists these options.
inline emulator::EmulatorOptions PrinterWithOptions(std::vector<std::string> options)
{
    emulator::EmulatorOptions settings;
    settings.scenario.identity.options = std::move(options);
    return settings;
}

// The journal's operations, in order.
inline std::vector<std::string> Operations(emulator::PrinterEmulator& printer)
{
    std::vector<std::string> operations;
    for (const emulator::JournalEntry& entry : printer.Log().Entries())
        operations.push_back(entry.operation);
    return operations;
}

// The journal entries of one operation.
inline std::vector<emulator::JournalEntry> EntriesOf(emulator::PrinterEmulator& printer, const std::string& operation)
{
    std::vector<emulator::JournalEntry> entries;
    for (const emulator::JournalEntry& entry : printer.Log().Entries())
        if (entry.operation == operation)
            entries.push_back(entry);
    return entries;
}

// Switches the driver text log on (its folder exists) and reads it.
inline void EnableDriverLog()
{
    win32::CreateFolders(win32::MapPath("c:\\XPSDriverLog"));
}

inline std::string DriverLog()
{
    std::ifstream file(win32::MapPath("c:\\XPSDriverLog\\log.txt"), std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// A USB executor for tests: records every call and carries the request to address:9100 over a
// socket, returning the complete reply; or fails every call with `failWith` while it is not 0.
class LoopbackUsbExecutor : public IUsbTransactionExecutor
{
public:
    struct Call
    {
        std::string request;
        std::uint32_t timeout;
        int attempts;
    };

    explicit LoopbackUsbExecutor(std::string address) : address_(std::move(address)) {}

    std::uint32_t Transact(const unsigned char* request, std::size_t length, std::vector<unsigned char>* response,
                           std::uint32_t timeout, int attempts) override
    {
        {
            std::lock_guard<std::mutex> guard(lock_);
            calls_.push_back({std::string(reinterpret_cast<const char*>(request), length), timeout, attempts});
            if (failWith_ != 0)
                return failWith_;
        }
        if (request == nullptr || length == 0)
            return 87;
        std::string reply;
        if (!Exchange(std::string(reinterpret_cast<const char*>(request), length), reply))
            return 1460;
        response->assign(reply.begin(), reply.end());
        return 0;
    }

    void FailWith(std::uint32_t code)
    {
        std::lock_guard<std::mutex> guard(lock_);
        failWith_ = code;
    }

    std::vector<Call> Calls() const
    {
        std::lock_guard<std::mutex> guard(lock_);
        return calls_;
    }

private:
    bool Exchange(const std::string& request, std::string& reply) const
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(9100);
        ::inet_pton(AF_INET, address_.c_str(), &to.sin_addr);
        bool complete = false;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
            ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size()))
        {
            char block[8192];
            while (!complete)
            {
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, 5000) <= 0)
                    break;
                const ssize_t n = ::recv(fd, block, sizeof block, 0);
                if (n <= 0)
                    break;
                reply.append(block, static_cast<std::size_t>(n));
                if (auto total = CompleteMessageLength(reply))
                {
                    reply.resize(*total);
                    complete = true;
                }
            }
        }
        ::close(fd);
        return complete;
    }

    std::string address_;
    mutable std::mutex lock_;
    std::vector<Call> calls_;
    std::uint32_t failWith_ = 0;
};
}
