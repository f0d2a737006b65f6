// parse_json's quick reader against the reference reader (the floor) on command arguments, in one
// process and interleaved: median time and instructions per read of a request_send's arguments and
// of a fuller 2 KB request.
//
//   korvane_json_nodes_bench
#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/measure.hpp"
#include "text/decode.hpp"
#include "text/json_nodes.hpp"

namespace korvane::text {
namespace {

using Clock = std::chrono::steady_clock;
using bench::median;
using Reader = std::expected<NodePtr, std::string> (*)(std::string_view, JsonOptions);

// The arguments of one request_send as the page sends them.
constexpr std::string_view kSendArguments =
    R"({"environment":null,"globals":{},"request":{"method":"GET","name":"bench",)"
    R"("url":"http://127.0.0.1:42429/bench"},"root":"/tmp/korvane-test-WnsoFJ/small","runtime":{},"sendId":"bench"})";

// A fuller request, about 2 KB: headers, params, a JSON body, auth, examples and an environment.
constexpr std::string_view kLargeArguments =
    R"j({"environment":"staging","globals":{"baseUrl":"https://api.example.test","tenant":"acme-corp","apiVe)j"
    R"j(rsion":"2024-06-01"},"request":{"auth":{"token":"eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiIxMj)j"
    R"j(M0NTY3ODkwIiwibmFtZSI6IkpvaG4gRG9lIn0.dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFUP0THsR8U","type":"bearer"},)j"
    R"j("body":{"customer":{"email":"jürgen.müller@example.test","id":48213,"name":"Jürgen Müller","vip":tru)j"
    R"j(e},"items":[{"price":19.99,"quantity":2,"sku":"KV-1001","tags":["sale","summer"]},{"price":4.5,"quan)j"
    R"j(tity":10,"sku":"KV-2040","tags":[]},{"price":129.0,"quantity":1,"sku":"KV-9000","tags":["gift"]},{"p)j"
    R"j(rice":0.99,"quantity":25,"sku":"KV-0007","tags":["bulk","small"]}],"note":"Leave at the door.\nRing )j"
    R"j(twice — thanks! \"Fragile\"","shipping":{"address":{"city":"München","country":"DE","line1":"Leopold)j"
    R"j(straße 12","zip":"80802"},"method":"express"},"total":239.73},"body_mode":"raw","examples":[{"body":)j"
    R"j({"id":"ord_8f2k","status":"created"},"headers":{"Content-Type":"application/json","Location":"/v1/or)j"
    R"j(ders/ord_8f2k"},"name":"created","status":201,"when":null},{"body":{"error":"invalid_sku","message":)j"
    R"j("SKU KV-0000 does not exist"},"headers":{"Content-Type":"application/problem+json"},"name":"bad sku")j"
    R"j(,"status":422,"when":{"header":null,"param":{"name":"dryRun","value":"true"}}}],"headers":{"Accept":)j"
    R"j("application/json","Accept-Language":"de-DE,de;q=0.9,en;q=0.8","Content-Type":"application/json; cha)j"
    R"j(rset=utf-8","Idempotency-Key":"5f0c7c2e-8a1b-4d5e-9f3a-2b6c8d7e9a10","User-Agent":"Korvane/0.9 (X11;)j"
    R"j( Linux x86_64)","X-Request-Id":"{{requestId}}","X-Tenant":"{{tenant}}"},"method":"POST","name":"Crea)j"
    R"j(te order","params":{"dryRun":"false","expand":"customer,items","locale":"de-DE","page":"1","perPage")j"
    R"j(:"50"},"url":"{{baseUrl}}/v1/tenants/{{tenant}}/orders?source=desktop"},"root":"/home/jurgen/Project)j"
    R"j(s/shop-api/collections/orders","runtime":{"lastOrderId":"ord_8f1z","requestId":"b8e1c3d2-0f4a-4b6e-8)j"
    R"j(c1d-9e2f3a4b5c6d","sessionToken":"s3cr3t-t0k3n-value"},"sendId":"send-000184"})j";

// Instructions of user code run by this thread, where the kernel lets a process count them.
class InstructionCounter {
 public:
  // Opens a counter of hardware instructions for the calling thread (pid 0) on any CPU (-1), with
  // no group and no flags, counting user code only since kernel and hypervisor are excluded; the
  // counter starts running at once because `attr.disabled` is left at 0. When the kernel refuses
  // or lacks the counter the call returns -1, so `fd_` stays negative and `works()` reports false.
  InstructionCounter() {
    perf_event_attr attr{};
    attr.type = PERF_TYPE_HARDWARE;
    attr.size = sizeof attr;
    attr.config = PERF_COUNT_HW_INSTRUCTIONS;
    attr.exclude_kernel = 1;
    attr.exclude_hv = 1;
    fd_ = static_cast<int>(syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
  }
  // Closes the counter only when it was opened.
  ~InstructionCounter() {
    if (fd_ >= 0) close(fd_);
  }
  bool works() const { return fd_ >= 0; }
  // The running total since the counter was opened, so callers take differences of two readings;
  // it returns 0 when the counter is not open or the read is short, which makes every difference 0
  // in that case.
  std::uint64_t now() const {
    std::uint64_t count = 0;
    if (fd_ < 0 || read(fd_, &count, sizeof count) != sizeof count) return 0;
    return count;
  }

 private:
  int fd_ = -1;
};

// The cost of one read, averaged over a batch: wall time in nanoseconds and the user instructions
// counted.
struct Cost {
  double ns;
  double instructions;
};

// Reads `text` `reads` times with `reader` and divides the totals by `reads`. For example, 100
// reads taking 45,000 ns and 260,000 instructions give 450 ns and 2,600 instructions per read; the
// clock calls and the loop itself fall inside the counted span. Each node's address is added to
// `sink`, so every result is used; the process exits with 1 if the sum ends at 0.
Cost cost_of(Reader reader, std::string_view text, int reads, const InstructionCounter& counter) {
  std::uintptr_t sink = 0;
  const std::uint64_t before = counter.now();
  const auto start = Clock::now();
  for (int i = 0; i < reads; ++i) {
    auto node = reader(text, {});
    sink += reinterpret_cast<std::uintptr_t>(node->get());
  }
  const auto elapsed = Clock::now() - start;
  const std::uint64_t after = counter.now();
  if (sink == 0) std::exit(1);
  return {std::chrono::duration<double, std::nano>(elapsed).count() / reads,
          static_cast<double>(after - before) / reads};
}

// For each of the two argument texts, 300 rounds each time 100 reference reads and then 100 quick
// reads, so both readers see the same machine state, and the medians of the 300 per-round averages
// are reported. The ratio is reference over quick, so a value above 1 means the quick reader is
// faster: 900 ns against 300 ns prints 3.00x.
int measure() {
  const InstructionCounter counter;
  // Both readers must share the `Reader` signature to be timed by the same `cost_of`.
  const Reader quick = &parse_json, reference = &parse_json_reference;
  for (const std::string_view text : {kSendArguments, kLargeArguments}) {
    // Ends the run with status 1 when `read_json_nodes` rejects the text, before any timing.
    if (!read_json_nodes(text, {})) return 1;
    std::vector<double> quick_ns, reference_ns, quick_ins, reference_ins;
    for (int round = 0; round < 300; ++round) {
      const Cost r = cost_of(reference, text, 100, counter);
      const Cost q = cost_of(quick, text, 100, counter);
      reference_ns.push_back(r.ns);
      reference_ins.push_back(r.instructions);
      quick_ns.push_back(q.ns);
      quick_ins.push_back(q.instructions);
    }
    const double rn = median(reference_ns), qn = median(quick_ns);
    std::printf("%zu bytes: reference %.0f ns, quick %.0f ns per read: %.2fx\n", text.size(), rn, qn, rn / qn);
    // Instruction figures are printed only when the counter opened; otherwise every count would be
    // 0 and the ratio meaningless.
    if (counter.works()) {
      const double ri = median(reference_ins), qi = median(quick_ins);
      std::printf("%zu bytes: reference %.0f, quick %.0f instructions per read: %.2fx\n", text.size(), ri, qi,
                  ri / qi);
    }
  }
  return 0;
}

}  // namespace
}  // namespace korvane::text

// The exit status is that of `measure`: 0, or 1 when a text is not accepted.
int main() { return korvane::text::measure(); }
