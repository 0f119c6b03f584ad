// The bus error of a copy from a mapped file: a page that another program
// cut off the file while this process read it through a mapping. The copy
// is made under a jump point, and a bus error that strikes it goes back
// there, so that the read is made again by the system. Every other bus
// error goes to the disposition the program had: its own handler, ignored,
// or the default (the process ends).
//
// The handler is installed at the first copy from a mapping, never before,
// and is looked at again once in each library operation that copies from a
// mapping (see bus_ready): a program that installs a handler of its own
// after that replaces the library's, and the next operation puts the
// library's back in front of the program's one, which from then on
// receives every bus error the library did not cause.
#include <atomic>
#include <csetjmp>
#include <csignal>
#include <cstring>

#include "internal.h"

namespace host::detail {

namespace {

// The disposition the library's handler passes a bus error on to, in two
// slots so that the handler always reads a whole one: `before_at` names the
// one in force, and a new one is written into the other slot first.
struct sigaction before[2];
volatile std::sig_atomic_t before_at = 0;

// The copy under way in this thread: the mapping it reads from and its jump
// point, on the copier's stack. Only the pointer lies in thread storage,
// initial-exec, so that the handler reaches it without a call that could
// allocate, and a module loaded late needs only its few bytes.
struct Copy {
    sigjmp_buf jump;
    const unsigned char* lo;
    const unsigned char* hi;
};
thread_local Copy* volatile copying __attribute__((tls_model("initial-exec"))) = nullptr;

void pass_on(int sig, siginfo_t* si, void* ctx)
{
    const struct sigaction& p = before[before_at];
    bool fault = si != nullptr && si->si_code > 0; // raised by the system, not sent
    if ((p.sa_flags & SA_SIGINFO) != 0 && p.sa_sigaction != nullptr) {
        p.sa_sigaction(sig, si, ctx);
        return;
    }
    if (p.sa_handler == SIG_IGN && !fault)
        return;
    if (p.sa_handler == SIG_IGN || p.sa_handler == SIG_DFL) {
        // The default: a fault happens again as the instruction is retried
        // and ends the process; a signal sent is raised again. A fault the
        // program ignores ends the process as well, as the system does it.
        struct sigaction d;
        std::memset(&d, 0, sizeof d);
        d.sa_handler = SIG_DFL;
        sigemptyset(&d.sa_mask);
        ::sigaction(SIGBUS, &d, nullptr);
        if (!fault)
            ::raise(sig);
        return;
    }
    p.sa_handler(sig);
}

void on_bus(int sig, siginfo_t* si, void* ctx)
{
    Copy* c = copying;
    if (c != nullptr && si != nullptr && si->si_code > 0) {
        const auto* at = static_cast<const unsigned char*>(si->si_addr);
        if (at >= c->lo && at < c->hi) {
            copying = nullptr;
            siglongjmp(c->jump, 1);
        }
    }
    pass_on(sig, si, ctx);
}

bool is_ours(const struct sigaction& a)
{
    return (a.sa_flags & SA_SIGINFO) != 0 && a.sa_sigaction == on_bus;
}

} // namespace

bool bus_ready()
{
    struct sigaction now;
    sys_count(Sys::Signal);
    if (::sigaction(SIGBUS, nullptr, &now) != 0)
        return false;
    if (is_ours(now))
        return true;
    int next = 1 - before_at;
    before[next] = now;
    before_at = next;
    struct sigaction mine;
    std::memset(&mine, 0, sizeof mine);
    mine.sa_sigaction = on_bus;
    sigemptyset(&mine.sa_mask);
    // Not deferred: the jump back leaves the signal mask as the copy found
    // it without a system call to restore it.
    mine.sa_flags = SA_SIGINFO | SA_NODEFER | (now.sa_flags & (SA_ONSTACK | SA_RESTART));
    sys_count(Sys::Signal);
    return ::sigaction(SIGBUS, &mine, nullptr) == 0;
}

void bus_behind(void (*handler)(int))
{
    struct sigaction now;
    struct sigaction theirs;
    std::memset(&theirs, 0, sizeof theirs);
    theirs.sa_handler = handler;
    sigemptyset(&theirs.sa_mask);
    sys_count(Sys::Signal);
    if (::sigaction(SIGBUS, nullptr, &now) == 0 && is_ours(now)) {
        int next = 1 - before_at;
        before[next] = theirs;
        before_at = next;
        return;
    }
    sys_count(Sys::Signal);
    ::sigaction(SIGBUS, &theirs, nullptr);
}

bool copy_guarded(void* to, const unsigned char* from, std::size_t n, const unsigned char* lo,
                  const unsigned char* hi, const unsigned char* probe)
{
    Copy c;
    c.lo = lo;
    c.hi = hi;
    if (sigsetjmp(c.jump, 0) != 0)
        return false;
    copying = &c;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    std::memcpy(to, from, n);
    if (probe != nullptr)
        static_cast<void>(*static_cast<const volatile unsigned char*>(probe));
    std::atomic_signal_fence(std::memory_order_seq_cst);
    copying = nullptr;
    return true;
}

} // namespace host::detail
