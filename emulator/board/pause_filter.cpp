// A kernel that refuses the program its pauses, as a system-call filter of a
// service manager or a container can: a seccomp filter, installed in the
// child just before exec, makes every sleeping call fail with EPERM.
#include "board_internal.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

namespace {

constexpr sock_filter Statement(uint16_t code, uint32_t k) {
    return {code, 0, 0, k};
}

constexpr sock_filter Jump_If_Equal(uint32_t k, uint8_t skip_if_not) {
    return {BPF_JMP | BPF_JEQ | BPF_K, 0, skip_if_not, k};
}

constexpr sock_filter ALLOW = Statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
constexpr sock_filter REFUSE = Statement(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM);

// One system-call ABI, with the architecture in the accumulator: its calls
// numbered so (after the mask) are refused, its others allowed; another
// architecture skips the block, the accumulator unchanged.
template <size_t N>
constexpr std::array<sock_filter, 4 + 2 * N> Abi_Block(uint32_t arch, uint32_t mask,
                                                       const std::array<uint32_t, N> &refused) {
    std::array<sock_filter, 4 + 2 * N> block{};
    block[0] = Jump_If_Equal(arch, static_cast<uint8_t>(block.size() - 1));
    block[1] = Statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr));
    block[2] = Statement(BPF_ALU | BPF_AND | BPF_K, mask);
    for (size_t i = 0; i < N; ++i) {
        block[3 + 2 * i] = Jump_If_Equal(refused[i], 1);
        block[4 + 2 * i] = REFUSE;
    }
    block.back() = ALLOW;
    return block;
}

template <size_t... N> constexpr auto Join(const std::array<sock_filter, N> &...parts) {
    std::array<sock_filter, (N + ...)> all{};
    size_t i = 0;
    ((std::copy(parts.begin(), parts.end(), all.begin() + static_cast<std::ptrdiff_t>(i)), i += N),
     ...);
    return all;
}

// The emulator runs on x86_64: its calls, those of the x32 ABI (the same
// numbers with bit 30 set) and those of i386, which a program can make on the
// same kernel, with the 32-bit clock_nanosleep_time64 too.
constexpr uint32_t X32_SYSCALL_BIT = 0x40000000;
constexpr uint32_t I386_NANOSLEEP = 162;
constexpr uint32_t I386_CLOCK_NANOSLEEP = 267;
constexpr uint32_t I386_CLOCK_NANOSLEEP_TIME64 = 407;
static_assert(__NR_clock_nanosleep == 230 && __NR_nanosleep == 35, "x86_64 numbers");

constexpr auto FILTER =
    Join(std::array{Statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch))},
         Abi_Block(AUDIT_ARCH_X86_64, ~X32_SYSCALL_BIT,
                   std::array<uint32_t, 2>{__NR_clock_nanosleep, __NR_nanosleep}),
         Abi_Block(AUDIT_ARCH_I386, ~0u,
                   std::array<uint32_t, 3>{I386_CLOCK_NANOSLEEP, I386_CLOCK_NANOSLEEP_TIME64,
                                           I386_NANOSLEEP}),
         std::array{ALLOW});

} // namespace

int Refuse_Pauses() {
    std::array<sock_filter, FILTER.size()> filter = FILTER;
    const sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
    // No new privileges: a filter without CAP_SYS_ADMIN needs it, and the
    // program gains none by exec anyway.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
        return errno;
    }
    return 0;
}
