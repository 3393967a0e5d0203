#include "runner.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <regex>
#include <sstream>

#include <fmt/format.h>

#include "candidates.h"
#include "compiled_paths.h"
#include "dynamic_outputs.h"
#include "kxtl/context.h"
#include "mutations.h"
#ifdef KXTL_SWEEP_DIRECT_CALLS
#include "ude/kernel_impl.h"
#ifdef KXTL_SWEEP_DIRECT_CALLS
#include "kxtl/operand_separation.h"
#include "ude/direct_views.h"
#endif
#include "failing_allocation.h"
#endif

// The address sanitizer's allocation hooks, where it is linked in.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void *, std::size_t),
                                                         void (*)(const volatile void *)) __attribute__((weak));

namespace sweep {

namespace {

// The largest block one call may allocate: its buffers are at most a
// megabyte, so a working copy past this was sized from extents without
// the data to back them.
constexpr std::size_t allocationBound = std::size_t{256} << 20;
int reportFd = -1;
// The largest block allocated since the current call began, as the address
// sanitizer's hook sees it, or, without the sanitizer, the program's own
// allocation functions below.
std::atomic<std::size_t> largestAllocation{0};
// Processor time at the current call's start, and the slowest call's.
double callStart = 0;
double slowestCall = 0;
std::size_t slowestIndex = 0;

void report(const std::string &line) {
  const std::string text = line + "\n";
  ssize_t written = 0;
  while (written < static_cast<ssize_t>(text.size())) {
    const ssize_t n = ::write(reportFd, text.data() + written, text.size() - static_cast<std::size_t>(written));
    if (n <= 0)
      return;
    written += n;
  }
}

std::string oneLine(std::string text) {
  for (char &c : text)
    if (c == '\n' || c == '|')
      c = ' ';
  return text;
}

// Where a signal stopped the child: the faulting address and the code
// position as module and offset, read by the parent.
void onFatalSignal(int signal, siginfo_t *info, void *context) {
  const auto *machine = static_cast<const ucontext_t *>(context);
  const void *pc = reinterpret_cast<const void *>(machine->uc_mcontext.gregs[REG_RIP]);
  char text[512];
  Dl_info where{};
  int length = 0;
  // Stopped outside the library (in a sanitizer's copy routine): the
  // library's last call on the way there.
  if (dladdr(pc, &where) != 0 && where.dli_fname != nullptr && std::strstr(where.dli_fname, "libkxtl") == nullptr) {
    void *frames[64];
    const int count = ::backtrace(frames, 64);
    for (int f = 1; f < count; ++f) {
      Dl_info caller{};
      if (dladdr(frames[f], &caller) != 0 && caller.dli_fname != nullptr &&
          std::strstr(caller.dli_fname, "libkxtl") != nullptr) {
        pc = static_cast<const char *>(frames[f]) - 1;
        break;
      }
    }
  }
  if (dladdr(pc, &where) != 0 && where.dli_fname != nullptr)
    length = std::snprintf(
        text, sizeof text, "K SIG%s address %p at %s+0x%lx\n", sigabbrev_np(signal), info->si_addr, where.dli_fname,
        static_cast<unsigned long>(static_cast<const char *>(pc) - static_cast<const char *>(where.dli_fbase)));
  else
    length = std::snprintf(text, sizeof text, "K SIG%s address %p at %p\n", sigabbrev_np(signal), info->si_addr, pc);
  if (length > 0)
    (void)!::write(reportFd, text, static_cast<std::size_t>(std::min<int>(length, sizeof text - 1)));
  ::_exit(70);
}

double processorSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void onAllocation(const volatile void *, std::size_t size) {
  std::size_t seen = largestAllocation.load(std::memory_order_relaxed);
  while (size > seen && !largestAllocation.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
  }
}

// The sanitizer installs a pair of hooks only.
void onFree(const volatile void *) {}

// Without the sanitizer, a block past this is refused, as its options
// (max_allocation_size_mb, allocator_may_return_null) refuse it there.
constexpr std::size_t refusedAbove = std::size_t{4096} << 20;

void startChild(int pipeFd, int stderrFd) {
  reportFd = pipeFd;
  ::dup2(stderrFd, 2);
  const rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
  struct sigaction action {};
  action.sa_sigaction = onFatalSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT})
    ::sigaction(signal, &action, nullptr);
  if (__sanitizer_install_malloc_and_free_hooks != nullptr)
    __sanitizer_install_malloc_and_free_hooks(&onAllocation, &onFree);
  // The library's last words before a trap travel with the report.
  kxtl::Context::get().regLogger(
      [](kxtl::LogLevel level, const char *text, void *) {
        if (level == kxtl::LogLevel::critical && text != nullptr)
          report("L " + oneLine(text));
      },
      nullptr);
}

// Before each call: an empty standard error and a fresh processor budget.
void beforeCall(std::size_t index, const char *phase) {
  report(fmt::format("S {} {}", index, phase));
  ::ftruncate(2, 0);
  ::lseek(2, 0, SEEK_SET);
  itimerval budget{};
  budget.it_value.tv_sec = callProcessorSeconds;
  largestAllocation.store(0, std::memory_order_relaxed);
  callStart = processorSeconds();
  ::setitimer(ITIMER_PROF, &budget, nullptr);
}

// Stops the budget; a block past the bound is the call's fault.
void afterCall(std::size_t index, const char *phase) {
  itimerval none{};
  ::setitimer(ITIMER_PROF, &none, nullptr);
  const double spent = processorSeconds() - callStart;
  // Said at once: a child that a later call ends says nothing more.
  if (spent > slowestCall) {
    slowestCall = spent;
    slowestIndex = index;
    report(fmt::format("T {} {:.3f}", slowestIndex, slowestCall));
  }
  const std::size_t largest = largestAllocation.load(std::memory_order_relaxed);
  if (largest > allocationBound)
    report(fmt::format("F {} {} allocated {} MiB in one block", index, phase, largest >> 20));
}


std::string sanitizerReport(const std::string &errors);
std::string readAll(int fd);

#ifdef KXTL_SWEEP_DIRECT_CALLS
// At or above 0, the next invoke is made in an allocation window failing
// that allocation (0: none), and its count is kept here.
long windowFailing = -1;
long windowCounted = 0;
#endif

// One invoke in the child; a changed guard or input byte, or a sanitizer
// report the call went on after, is reported.
bool invokeChecked(const ude::Kernel &kernel, HostCall &call, bool config, std::size_t index, const char *phase,
                   std::string *message = nullptr) {
  beforeCall(index, phase);
#ifdef KXTL_SWEEP_DIRECT_CALLS
  ude::InvokeResult result;
  if (windowFailing >= 0) {
    result = call.invokeWithin(kernel, config, [](const auto &record) {
      const AllocationWindow window(windowFailing);
      ude::InvokeResult answer = record();
      windowCounted = window.counted();
      return answer;
    });
  } else {
    result = call.invoke(kernel, config);
  }
#else
  ude::InvokeResult result = call.invoke(kernel, config);
#endif
  afterCall(index, phase);
  if (message != nullptr)
    *message = result.message != nullptr ? result.message : "";
  std::free(result.message);
  const std::string damage = call.damage();
  if (!damage.empty())
    report(fmt::format("F {} {} {}", index, phase, oneLine(damage)));
  if (::lseek(2, 0, SEEK_END) > 0) {
    const std::string sanitizer = sanitizerReport(readAll(2));
    if (!sanitizer.empty()) {
      report(fmt::format("F {} {} {}", index, phase, sanitizer));
      return false;
    }
  }
  return result.success;
}

// The outputs' types and extents, for a fault line.
std::string describeOutputs(const CallSpec &call) {
  std::string text;
  for (const ArgSpec &output : call.outputs)
    if (output.tag == TypeTag::Tensor)
      text += (text.empty() ? "" : ", ") + describe(output.tensor);
  return text;
}

// What a call over separate buffers gives: its outputs' bytes after runs
// with two output fillers, and the bytes in which the two runs differ (not
// written, or not the same from run to run), which no comparison reads.
struct SeparateResult {
  bool accepted = false;
  std::vector<TensorSpec> outputs;
  std::vector<std::vector<unsigned char>> bytes;
  std::vector<std::vector<bool>> unsettled;
};

std::vector<TensorSpec> tensorOutputs(const CallSpec &call) {
  std::vector<TensorSpec> outputs;
  for (const ArgSpec &output : call.outputs)
    outputs.push_back(output.tensor);
  return outputs;
}

bool sameOutputs(const std::vector<TensorSpec> &a, const std::vector<TensorSpec> &b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t o = 0; o < a.size(); ++o)
    if (a[o].type != b[o].type || a[o].shape != b[o].shape || a[o].strides != b[o].strides)
      return false;
  return true;
}

bool takeConfiguredOutputs(const HostCall &asked, CallSpec &call);

SeparateResult separateResult(const ude::Kernel &kernel, bool config, CallSpec call, std::size_t index) {
  SeparateResult result;
  if (config) {
    HostCall asked(call, true);
    if (!invokeChecked(kernel, asked, true, index, "separate-config") || !takeConfiguredOutputs(asked, call))
      return result;
  }
  std::vector<std::vector<unsigned char>> runs[2];
  for (int run = 0; run < 2; ++run) {
    for (ArgSpec &output : call.outputs)
      output.tensor.outputFill = run == 0 ? 0x77 : 0x5A;
    HostCall separate(call, false);
    if (!invokeChecked(kernel, separate, false, index, "separate-impl"))
      return result;
    runs[run] = separate.outputBytes();
  }
  result.accepted = true;
  result.outputs = tensorOutputs(call);
  result.bytes = runs[0];
  for (std::size_t o = 0; o < runs[0].size(); ++o) {
    std::vector<bool> unsettled(runs[0][o].size(), true);
    for (std::size_t b = 0; b < runs[0][o].size() && b < runs[1][o].size(); ++b)
      unsettled[b] = runs[0][o][b] != runs[1][o][b];
    result.unsettled.push_back(std::move(unsettled));
  }
  return result;
}

// The first byte in which a shared-buffer call's outputs depart from the
// separate-buffer ones; empty when none does.
std::string departure(const SeparateResult &separate, const std::vector<std::vector<unsigned char>> &shared) {
  for (std::size_t o = 0; o < separate.bytes.size() && o < shared.size(); ++o) {
    const std::vector<unsigned char> &expected = separate.bytes[o];
    const std::vector<unsigned char> &got = shared[o];
    if (got.size() != expected.size())
      return fmt::format("output {} has {} bytes of descriptor and view, separate buffers {}", o, got.size(),
                         expected.size());
    for (std::size_t b = 0; b < got.size(); ++b)
      if (!separate.unsettled[o][b] && got[b] != expected[b])
        return fmt::format("success unlike separate buffers: output {} byte {} is {:#04x}, separately {:#04x}", o,
                           b, got[b], expected[b]);
  }
  return {};
}

std::string encodeOutputs(const std::vector<TensorSpec> &outputs) {
  std::string text;
  for (const TensorSpec &tensor : outputs) {
    text += fmt::format(" {} {}", kxtl::getElementTypeCode(tensor.type), tensor.shape.size());
    for (long extent : tensor.shape)
      text += fmt::format(" {}", extent);
  }
  return text;
}

void decodeOutputs(const std::string &text, CallSpec &call) {
  std::istringstream stream(text);
  for (ArgSpec &output : call.outputs) {
    std::uint64_t code = 0;
    std::size_t rank = 0;
    stream >> code >> rank;
    output.tensor = TensorSpec();
    output.tensor.type = static_cast<ElementType>(code);
    output.tensor.shape.resize(rank);
    for (long &extent : output.tensor.shape)
      stream >> extent;
  }
}

// The outputs the config asked for replace the call's own, where the call
// placed them.
bool takeConfiguredOutputs(const HostCall &asked, CallSpec &call) {
  std::vector<TensorSpec> outputs;
  if (!asked.configuredOutputs(outputs) || outputs.size() != call.outputs.size())
    return false;
  for (std::size_t o = 0; o < outputs.size(); ++o) {
    TensorSpec &output = call.outputs[o].tensor;
    const int shareWith = output.shareWith;
    const std::int64_t shareOffset = output.shareOffset;
    output = outputs[o];
    output.shareWith = shareWith;
    output.shareOffset = shareOffset;
  }
  return true;
}

// Which of an output's bytes (its descriptor's words, then its view) are its
// elements' or the descriptor's: a gapped view's gaps are no element's.
// Every byte where the strides do not give the view from its start.
std::vector<bool> elementBytes(const TensorSpec &output, std::size_t total) {
  const std::uint64_t span = viewBytes(output);
  const std::vector<long> &strides = output.strides;
  bool gapped = !strides.empty() && strides.size() == output.shape.size() && output.statedShape.empty() &&
                span <= total && span <= largestBuffer;
  for (long stride : strides)
    gapped = gapped && stride >= 0;
  // Views whose elements meet (a stride of 0) are walked no further.
  std::uint64_t count = 1;
  for (long extent : output.shape)
    gapped = gapped && extent >= 0 && !__builtin_mul_overflow(count, static_cast<std::uint64_t>(extent), &count) &&
             count <= span;
  if (!gapped)
    return std::vector<bool>(total, true);
  std::vector<bool> written(total, false);
  const std::size_t start = total - span;
  std::fill(written.begin(), written.begin() + static_cast<long>(start), true);
  if (span > 0)
    markElementBytes(output, start, written);
  return written;
}

// A kernel that writes its outputs' views whole: the same call over outputs
// filled otherwise must give the same bytes. The first output byte that kept
// its filler, or an empty text. An output of rank 0 is left out: a kernel
// may define it as nothing to do.
std::string unwrittenOutput(const ude::Kernel &kernel, const CallSpec &call, const HostCall &run, std::size_t index) {
  CallSpec refilled = call;
  for (ArgSpec &output : refilled.outputs)
    output.tensor.outputFill = static_cast<unsigned char>(output.tensor.outputFill ^ 0x2D);
  HostCall again(refilled, false);
  if (!invokeChecked(kernel, again, false, index, "impl-refilled"))
    return {};
  const std::vector<std::vector<unsigned char>> first = run.outputBytes();
  const std::vector<std::vector<unsigned char>> second = again.outputBytes();
  for (std::size_t o = 0; o < first.size() && o < second.size(); ++o) {
    // An output over another argument's bytes holds those before the call.
    const TensorSpec &output = call.outputs[o].tensor;
    if (call.outputs[o].tag != TypeTag::Tensor || output.shareWith >= 0 ||
        (output.statedShape.empty() ? output.shape : output.statedShape).empty())
      continue;
    const std::vector<bool> compared = elementBytes(output, first[o].size());
    for (std::size_t b = 0; b < first[o].size() && b < second[o].size(); ++b)
      if (compared[b] && first[o][b] != second[o][b])
        return fmt::format("success that left byte {} of output {}'s descriptor and view unwritten", b, o);
  }
  return {};
}

#ifdef KXTL_SWEEP_DIRECT_CALLS
// A refused call must leave every output as the host gave it: the bytes of
// its descriptors and views before the call; empty when it did.
std::string changedByRefusal(const std::vector<std::vector<unsigned char>> &given, const HostCall &run) {
  const std::vector<std::vector<unsigned char>> after = run.outputBytes();
  for (std::size_t o = 0; o < given.size() && o < after.size(); ++o)
    for (std::size_t b = 0; b < given[o].size() && b < after[o].size(); ++b)
      if (given[o][b] != after[o][b])
        return fmt::format("refusal that changed byte {} of output {}'s descriptor and view", b, o);
  return {};
}

// Addresses differ from buffer to buffer: a message with them masked.
std::string maskedAddresses(const std::string &text) {
  static const std::regex address("0x[0-9a-f]{8,}");
  return std::regex_replace(text, address, "0x...");
}

// What the record gave for a call: whether it took it, its refusal, its
// outputs' bytes.
struct RecordAnswer {
  bool accepted = false;
  const std::string &refusal;
  const std::vector<std::vector<unsigned char>> &outputs;
};

// A direct call must give what the record gave: its outputs' bytes where
// it succeeded, a refusal holding its message where it refused, the
// outputs left as the host gave them.
void compareWithRecord(std::size_t index, const std::string &phase, const Record &record, const RecordAnswer &answer,
                       const HostCall &direct, const std::vector<std::vector<unsigned char>> &given, bool accepted,
                       const std::string &message) {
  if (accepted && !answer.accepted) {
    report(fmt::format("F {} {} success where the record refuses: {}", index, phase, oneLine(answer.refusal)));
  } else if (!accepted && answer.accepted) {
    report(fmt::format("F {} {} refused what the record takes: {}", index, phase, oneLine(message)));
  } else if (accepted) {
    const std::vector<std::vector<unsigned char>> got = direct.outputBytes();
    for (std::size_t o = 0; o < got.size() && o < answer.outputs.size(); ++o) {
      if (got[o] == answer.outputs[o])
        continue;
      std::size_t b = 0;
      while (b < got[o].size() && b < answer.outputs[o].size() && got[o][b] == answer.outputs[o][b])
        ++b;
      report(fmt::format("F {} {} success unlike the record's: output {} byte {}", index, phase, o, b));
      break;
    }
  } else {
    const std::string changed = record.writesOutputsOnRefusal() ? std::string() : changedByRefusal(given, direct);
    if (!changed.empty())
      report(fmt::format("F {} {} {}", index, phase, changed));
    else if (maskedAddresses(message).find(maskedAddresses(answer.refusal)) == std::string::npos)
      report(fmt::format("F {} {} refusal unlike the record's: {} (the record: {})", index, phase, oneLine(message),
                         oneLine(answer.refusal)));
  }
}

// The same call with the kernel given the views as converted, without the
// invoke's refusals and copies, as a direct caller gives them: each
// descriptor over a Storage of its own, then the views of one buffer over
// one Storage. Each must give what the record gave: its outputs' bytes
// where it succeeded, a refusal with its message (the kernel's, or the
// invoke's inside the call failure) where it refused, the outputs left as
// the host gave them.
void directCalls(const ude::Kernel &kernel, const CallSpec &call, bool recordAccepted, const std::string &refusal,
                 const std::vector<std::vector<unsigned char>> &recordOutputs, std::size_t index,
                 const Record &record) {
  using ude::detail::InvokeSeparation;
  const std::pair<InvokeSeparation, const char *> modes[] = {{InvokeSeparation::none, "direct-two-storages"},
                                                             {InvokeSeparation::noneOneStorage, "direct-one-storage"}};
  for (const auto &[mode, phase] : modes) {
    HostCall direct(call, false);
    const std::vector<std::vector<unsigned char>> given = direct.outputBytes();
    std::string message;
    ude::detail::setInvokeSeparation(mode);
    const bool accepted = invokeChecked(kernel, direct, false, index, phase, &message);
    ude::detail::setInvokeSeparation(InvokeSeparation::separate);
    if (!direct.damage().empty())
      continue;
    compareWithRecord(index, phase, record, {recordAccepted, refusal, recordOutputs}, direct, given, accepted,
                      message);
  }
}

// The call made once with each of its allocations failing in turn, as the
// record's host makes it and then directly: where it fails, every output
// must be as the host gave it; where it succeeds all the same, it must give
// what it gives with nothing failing.
void failingAllocationCalls(const ude::Kernel &kernel, const CallSpec &call, std::size_t index,
                            const Record &record) {
  using ude::detail::InvokeSeparation;
  const std::pair<InvokeSeparation, const char *> modes[] = {{InvokeSeparation::separate, "allocation-failing"},
                                                             {InvokeSeparation::none, "direct-allocation-failing"}};
  for (const auto &[mode, phase] : modes) {
    HostCall counting(call, false);
    ude::detail::setInvokeSeparation(mode);
    windowFailing = 0;
    const bool accepted = invokeChecked(kernel, counting, false, index, phase);
    windowFailing = -1;
    ude::detail::setInvokeSeparation(InvokeSeparation::separate);
    const long made = windowCounted;
    if (!accepted || !counting.damage().empty())
      continue;
    const std::vector<std::vector<unsigned char>> whole = counting.outputBytes();
    for (long failing = 1; failing <= made; ++failing) {
      HostCall run(call, false);
      const std::vector<std::vector<unsigned char>> given = run.outputBytes();
      ude::detail::setInvokeSeparation(mode);
      windowFailing = failing;
      const bool succeeded = invokeChecked(kernel, run, false, index, phase);
      windowFailing = -1;
      ude::detail::setInvokeSeparation(InvokeSeparation::separate);
      report("A");
      if (!run.damage().empty())
        continue;
      std::string fault;
      if (succeeded) {
        if (run.outputBytes() != whole)
          fault = "success unlike the call's with nothing failing";
      } else if (!record.writesOutputsOnRefusal()) {
        fault = changedByRefusal(given, run);
      }
      if (!fault.empty())
        report(fmt::format("F {} {} allocation {} of {} failing: {}", index, phase, failing, made, fault));
    }
  }
}

// The base call's config made directly once for each input with bytes and
// each rank no tensor has, that input's converted rank replaced by it: the
// Config function must refuse it as the config's conversion does, whether
// it reads that input or not.
void configRankCalls(const ude::Kernel &kernel, const CallSpec &call, std::size_t index) {
  using ude::detail::InvokeSeparation;
  using ude::detail::UnfitView;
  const std::pair<UnfitView, const char *> views[] = {{UnfitView::rankMinusOne, "config-direct-rank-minus-one"},
                                                      {UnfitView::rankTwelve, "config-direct-rank-twelve"},
                                                      {UnfitView::rankHuge, "config-direct-rank-2^31"}};
  const std::string prefix = "(Config invoke) The input params: ";
  for (const auto &[view, name] : views)
    for (std::size_t conversion = 0;; ++conversion) {
      const std::string phase = fmt::format("{}-{}", name, conversion);
      HostCall direct(call, true);
      std::string message;
      ude::detail::setInvokeSeparation(InvokeSeparation::none);
      ude::detail::setUnfitView(view, conversion);
      const bool accepted = invokeChecked(kernel, direct, true, index, phase.c_str(), &message);
      const std::optional<ude::detail::UnfitViewGiven> unfit = ude::detail::takeUnfitView();
      ude::detail::setInvokeSeparation(InvokeSeparation::separate);
      if (!unfit)
        break;
      if (!direct.damage().empty() || direct.holdsOutput(unfit->value))
        continue;
      const std::string text = kxtl::conversionFailureText(unfit->position, "Tensor", "invalid");
      const std::string expected = prefix + text;
      // A tensor of a list is named by the list's position.
      const std::string suffix = text.substr(text.find("-th parameter"));
      if (accepted)
        report(fmt::format("F {} {} success with input {}", index, phase, unfit->position));
      else if (message.find(expected) == std::string::npos &&
               (message.find(prefix) == std::string::npos || message.find(suffix) == std::string::npos))
        report(fmt::format("F {} {} refusal of input {} unlike the record's: {} (the record: {})", index, phase,
                           unfit->position, oneLine(message), expected));
    }
}

// The base call made directly once for each tensor with bytes and each view
// past its Storage, that tensor's converted view replaced by it: the
// exported function is reached with the view and must refuse it as a
// record's conversion does, leaving the outputs as the host gave them.
void unfitViewCalls(const ude::Kernel &kernel, const CallSpec &call, std::size_t index, const Record &record) {
  using ude::detail::InvokeSeparation;
  using ude::detail::UnfitView;
  const std::pair<UnfitView, const char *> views[] = {{UnfitView::extentsPastBytes, "direct-extents-past-bytes"},
                                                      {UnfitView::hugeStride, "direct-huge-stride"},
                                                      {UnfitView::offsetPastEnd, "direct-offset-past-end"},
                                                      {UnfitView::rankMinusOne, "direct-rank-minus-one"},
                                                      {UnfitView::rankTwelve, "direct-rank-twelve"},
                                                      {UnfitView::rankHuge, "direct-rank-2^31"}};
  for (const auto &[view, name] : views)
    for (std::size_t conversion = 0;; ++conversion) {
      // The phase names the tensor, counted as converted: a crash names it.
      const std::string phase = fmt::format("{}-{}", name, conversion);
      HostCall direct(call, false);
      const std::vector<std::vector<unsigned char>> given = direct.outputBytes();
      std::string message;
      ude::detail::setInvokeSeparation(InvokeSeparation::none);
      ude::detail::setUnfitView(view, conversion);
      const bool accepted = invokeChecked(kernel, direct, false, index, phase.c_str(), &message);
      const std::optional<ude::detail::UnfitViewGiven> unfit = ude::detail::takeUnfitView();
      ude::detail::setInvokeSeparation(InvokeSeparation::separate);
      if (!unfit)
        break;
      if (!direct.damage().empty())
        continue;
      const bool output = direct.holdsOutput(unfit->value);
      // A record whose function gathers several host tensors into one list
      // names the list's position: the message from the position's suffix on.
      const std::string prefix = output ? kxtl::outputRefusalPrefix : kxtl::inputRefusalPrefix;
      const std::string text = ude::detail::malformedRank(view)
                                   ? kxtl::conversionFailureText(unfit->position, "Tensor", "invalid")
                                   : kxtl::unfitViewText(unfit->position, unfit->bytes);
      const std::string expected = prefix + text;
      const std::size_t suffix = text.find("-th parameter");
      const std::string tensor =
          fmt::format("{} {} over {} bytes", output ? "output" : "input", unfit->position, unfit->bytes);
      if (accepted) {
        report(fmt::format("F {} {} success with {}", index, phase, tensor));
        continue;
      }
      const std::string changed = record.writesOutputsOnRefusal() ? std::string() : changedByRefusal(given, direct);
      if (!changed.empty())
        report(fmt::format("F {} {} {} with {}", index, phase, changed, tensor));
      else if (message.find(expected) == std::string::npos &&
               (message.find(prefix) == std::string::npos || suffix == std::string::npos ||
                message.find(text.substr(suffix)) == std::string::npos))
        report(fmt::format("F {} {} refusal of {} unlike the record's: {} (the record: {})", index, phase, tensor,
                           oneLine(message), expected));
    }
  if (record.hasConfig())
    configRankCalls(kernel, call, index);
}

// The base call made once for each tensor with bytes and each view a host's
// descriptor can give too (elements over no Storage, over a Storage without
// data, over a null buffer; a first or a last extent of -1), that tensor's converted
// view replaced by it, through the record and then directly: the exported
// function must answer as the record does, the same output bytes where it
// succeeded, a refusal holding the record's message where it refused.
void asRecordCalls(const ude::Kernel &kernel, const CallSpec &call, std::size_t index, const Record &record) {
  using ude::detail::InvokeSeparation;
  using ude::detail::UnfitView;
  const std::pair<UnfitView, const char *> views[] = {{UnfitView::noStorage, "no-storage"},
                                                      {UnfitView::storageWithoutData, "storage-without-data"},
                                                      {UnfitView::nullBuffer, "null-buffer"},
                                                      {UnfitView::negativeExtent, "negative-extent"},
                                                      {UnfitView::negativeLastExtent, "negative-last-extent"}};
  for (const auto &[view, name] : views)
    for (std::size_t conversion = 0;; ++conversion) {
      const std::string recordPhase = fmt::format("record-{}-{}", name, conversion);
      HostCall asked(call, false);
      std::string refusal;
      ude::detail::setUnfitView(view, conversion);
      const bool recordAccepted = invokeChecked(kernel, asked, false, index, recordPhase.c_str(), &refusal);
      const std::optional<ude::detail::UnfitViewGiven> givenTo = ude::detail::takeUnfitView();
      if (!givenTo)
        break;
      const std::string phase = fmt::format("direct-{}-{}", name, conversion);
      HostCall direct(call, false);
      const std::vector<std::vector<unsigned char>> given = direct.outputBytes();
      std::string message;
      ude::detail::setInvokeSeparation(InvokeSeparation::none);
      ude::detail::setUnfitView(view, conversion);
      const bool accepted = invokeChecked(kernel, direct, false, index, phase.c_str(), &message);
      ude::detail::takeUnfitView();
      ude::detail::setInvokeSeparation(InvokeSeparation::separate);
      if (!asked.damage().empty() || !direct.damage().empty())
        continue;
      compareWithRecord(index, phase, record, {recordAccepted, refusal, asked.outputBytes()}, direct, given, accepted,
                        message);
      // An input's extent below 0 describes no elements: a kernel's success
      // over it did nothing, through the record or not. An output may be
      // given one, a shape the kernel sets.
      const bool negative = view == UnfitView::negativeExtent || view == UnfitView::negativeLastExtent;
      if (negative && !asked.holdsOutput(givenTo->value) && (accepted || recordAccepted))
        report(fmt::format("F {} {} success over an extent below 0{}", index, accepted ? phase : recordPhase,
                           recordAccepted ? " (the record's too)" : ""));
    }
}
#endif

#ifdef KXTL_SWEEP_AGREEMENT
// The call with each input's extents not known yet (below 0) at their
// bounds: the call a host makes once it knows them.
CallSpec atTheirBounds(CallSpec call) {
  for (ArgSpec &input : call.inputs) {
    for (long &extent : input.tensor.shape)
      extent = extent < 0 && extent != LONG_MIN ? -extent : extent;
    for (TensorSpec &tensor : input.tensors)
      for (long &extent : tensor.shape)
        extent = extent < 0 && extent != LONG_MIN ? -extent : extent;
  }
  return call;
}

// The call over the plainest data its shapes take: every integer input 0
// (an index in range of every axis that has one, a count of nothing), the
// other inputs as the base call gives them. A config reads no data, so a
// kernel that computes these shapes over such data refused the other data
// alone, which no config can see.
CallSpec overPlainData(CallSpec call) {
  const auto plain = [](TensorSpec &tensor) {
    tensor.filled = !kxtl::isFloatType(tensor.type);
    tensor.fillInteger = 0;
  };
  for (ArgSpec &input : call.inputs) {
    if (input.tag == TypeTag::Tensor)
      plain(input.tensor);
    for (TensorSpec &tensor : input.tensors)
      plain(tensor);
  }
  return call;
}
#endif

#ifdef KXTL_SWEEP_AGREEMENT
// The outputs as a host asks the config for them: the call's own presets,
// every output unset, and each preset a Part names for the record
// (named_presets.def). label says which, for a disagreement's line.
struct AskedOutputs {
  CallSpec call;
  std::string label;
};

struct NamedPreset {
  const char *record;
  std::size_t output;
  // invalid with hostOutput: the element type of the first input tensor.
  ElementType type;
  // The host gives the output whole: its extents as the call has them.
  bool hostOutput;
};

const NamedPreset namedPresets[] = {
#define KXTL_NAMED_PRESET(record, output, type) {record, output, ElementType::type, false},
#define KXTL_NAMED_HOST_OUTPUT(record, output) {record, output, ElementType::invalid, true},
#include "../agreement/named_presets.def"
#undef KXTL_NAMED_HOST_OUTPUT
#undef KXTL_NAMED_PRESET
};

ElementType firstInputType(const CallSpec &call) {
  for (const ArgSpec &input : call.inputs) {
    if (input.tag == TypeTag::Tensor)
      return input.tensor.type;
    if (input.tag == TypeTag::TensorArray && !input.tensors.empty())
      return input.tensors[0].type;
  }
  return ElementType::invalid;
}

bool asksAlike(const CallSpec &a, const CallSpec &b) {
  if (a.presets != b.presets || a.outputs.size() != b.outputs.size())
    return false;
  for (std::size_t o = 0; o < a.outputs.size(); ++o)
    if (a.outputs[o].extentsForConfig != b.outputs[o].extentsForConfig)
      return false;
  return true;
}

std::vector<AskedOutputs> askedOutputs(const Record &record, const CallSpec &call) {
  std::vector<AskedOutputs> asked = {{call, ""}};
  const auto add = [&asked](CallSpec variant, std::string label) {
    for (const AskedOutputs &made : asked)
      if (asksAlike(made.call, variant))
        return;
    asked.push_back({std::move(variant), std::move(label)});
  };
  CallSpec unset = call;
  for (ElementType &preset : unset.presets)
    preset = ElementType::invalid;
  for (ArgSpec &output : unset.outputs)
    output.extentsForConfig = false;
  add(std::move(unset), " (the config asked with every output unset)");
  for (const NamedPreset &named : namedPresets) {
    if (record.name != named.record || named.output >= call.outputs.size() || named.output >= call.presets.size())
      continue;
    // An output the host makes whole takes its operands' type, whichever:
    // every tensor of the first input's type in each other type, the
    // output among them.
    const ElementType first = firstInputType(call);
    if (named.hostOutput && first != ElementType::invalid)
      for (ElementType other : everyElementType()) {
        if (other == first || other == ElementType::invalid)
          continue;
        CallSpec retyped = call;
        for (TensorSpec *tensor : everyTensor(retyped))
          if (tensor->type == first) {
            tensor->type = other;
            tensor->strides.clear();
            tensor->values.clear();
          }
        ArgSpec &output = retyped.outputs[named.output];
        output.extentsForConfig = true;
        if (output.tag == TypeTag::Tensor)
          output.tensor.type = other;
        retyped.presets[named.output] = other;
        add(std::move(retyped), fmt::format(" (the config asked with output {} made by the host, every tensor of "
                                            "the first input's type in {})",
                                            named.output, typeName(other)));
      }
    // A host that sizes the output itself after a refusal gives it that
    // type too.
    CallSpec preset = call;
    const ElementType type = named.hostOutput ? firstInputType(call) : named.type;
    preset.presets[named.output] = type;
    ArgSpec &output = preset.outputs[named.output];
    output.extentsForConfig = named.hostOutput;
    if (output.tag == TypeTag::Tensor && type != ElementType::invalid) {
      output.tensor.type = type;
      output.tensor.strides.clear();
    }
    add(std::move(preset), fmt::format(" (the config asked with output {} {}{})", named.output,
                                       named.hostOutput ? "made by the host, " : "preset ", typeName(type)));
  }
  return asked;
}

// One case as a host makes it, over the outputs asked for.
void agreementCase(const ude::Kernel &kernel, const AskedOutputs &asked, bool atBound, std::size_t index) {
  const CallSpec &call = asked.call;
  HostCall sizing(call, true);
  std::string configRefusal;
  if (!invokeChecked(kernel, sizing, true, index, "config", &configRefusal)) {
    // The other way: a host that sized the outputs itself (as the call
    // gives them) calls the kernel on them; a config must not refuse what
    // its kernel computes.
    const CallSpec preset = atBound ? atTheirBounds(call) : call;
    HostCall computing(preset, false);
    std::string refused;
    const bool computed = invokeChecked(kernel, computing, false, index, "impl-preset", &refused);
    if (!computing.damage().empty() || (!computed && refused.rfind("(Impl invoke) The input params: ", 0) == 0))
      return;
    report(fmt::format("C {}", index));
    if (computed)
      report(fmt::format("D {} the config refuses what its kernel computes on the outputs given ({}): {}{}", index,
                         describeOutputs(preset), oneLine(configRefusal), asked.label));
    return;
  }
  // Outputs no host buffer of the sweep holds are not called.
  CallSpec sized = call;
  if (!takeConfiguredOutputs(sizing, sized))
    return;
  if (atBound)
    sized = atTheirBounds(sized);
  HostCall computing(sized, false);
  std::string refused;
  const bool computed = invokeChecked(kernel, computing, false, index, "impl", &refused);
  if (!computing.damage().empty())
    return;
  // The invoke refuses inputs it cannot convert (a null buffer, bytes
  // short of the view, an extent below 0 at run time) whatever the config
  // said of their shapes, which is all a config is given.
  if (!computed && refused.rfind("(Impl invoke) The input params: ", 0) == 0)
    return;
  report(fmt::format("C {}", index));
  if (!computed) {
    HostCall plain(overPlainData(sized), false);
    if (invokeChecked(kernel, plain, false, index, "impl-plain-data") || !plain.damage().empty())
      return;
    report(fmt::format("D {} the kernel refuses the outputs its config sized ({}): {}{}", index,
                       describeOutputs(sized), oneLine(refused), asked.label));
    return;
  }
  // A kernel may set a dynamic extent within the room its config gave;
  // any other extent is another output than the one sized.
  const std::vector<std::vector<long>> written = computing.statedExtents();
  const std::vector<std::vector<long>> bounds = sizing.statedExtents();
  for (std::size_t o = 0; o < written.size() && o < sized.outputs.size() && o < bounds.size(); ++o) {
    const std::vector<long> &shape = sized.outputs[o].tensor.shape;
    if (sized.outputs[o].tag != TypeTag::Tensor)
      continue;
    bool same = written[o].size() == shape.size() && bounds[o].size() == shape.size();
    for (std::size_t a = 0; same && a < shape.size(); ++a)
      same = written[o][a] == shape[a] || (bounds[o][a] < 0 && written[o][a] >= 0 && written[o][a] <= shape[a]);
    if (!same) {
      report(fmt::format("D {} the kernel wrote output {} of extents [{}] where its config sized [{}]{}", index, o,
                         fmt::join(written[o], ","), fmt::join(shape, ","), asked.label));
      break;
    }
  }
}
#endif

// A child's calls: the base call search from a candidate on ("B" and the
// outputs at the first accepted call), or the mutations from one on.
struct Plan {
  const Record *record = nullptr;
  int wallSeconds = 0;
  std::vector<CallSpec> written;
  std::vector<Mutation> mutations;
  bool searching = true;
};

CallSpec searchCall(const Plan &plan, std::size_t index) {
  return index < plan.written.size() ? plan.written[index] : candidateCall(*plan.record, index - plan.written.size());
}

std::size_t searchLength(const Plan &plan) { return plan.written.size() + searchBound; }

[[noreturn]] void runChild(const Plan &plan, std::size_t start) {
  const ude::Kernel &kernel = *plan.record->kernel;
  const bool config = plan.record->hasConfig();
  if (plan.searching) {
    for (std::size_t index = start; index < searchLength(plan); ++index) {
      CallSpec call = searchCall(plan, index);
      bool dynamic = false;
      if (config) {
        HostCall asked(call, true);
        if (!invokeChecked(kernel, asked, true, index, "search-config") || !takeConfiguredOutputs(asked, call))
          continue;
        for (const std::vector<long> &extents : asked.statedExtents())
          dynamic = dynamic || std::any_of(extents.begin(), extents.end(), [](long extent) { return extent < 0; });
      }
      HostCall run(call, false);
      if (invokeChecked(kernel, run, false, index, "search-impl") && run.damage().empty()) {
        // A kernel whose config gives a dynamic extent over static inputs
        // is called as that config makes it by the dynamic-output table.
        if (dynamic && !hasDynamicOutputCall(plan.record->name))
          report(fmt::format("F {} search-config a dynamic output extent, and no row of the dynamic-output table "
                             "(dynamic_outputs.cpp) calls the record",
                             index));
        report(fmt::format("B {}{}", index, encodeOutputs([&] {
                             std::vector<TensorSpec> outputs;
                             for (const ArgSpec &output : call.outputs)
                               outputs.push_back(output.tensor);
                             return outputs;
                           }())));
        ::_exit(0);
      }
    }
    report("E");
    ::_exit(0);
  }
  std::map<const CallSpec *, SeparateResult> separateResults;
  for (std::size_t index = start; index < plan.mutations.size(); ++index) {
    const Mutation &mutation = plan.mutations[index];
    CallSpec call = mutation.call;
#ifdef KXTL_SWEEP_AGREEMENT
    // As a host makes it: the config sizes the outputs (a change of the
    // outputs themselves is no call a host makes), then the kernel is
    // called on them. It must take them and leave their extents as sized.
    // Nor is a placement of its buffers over each other the config's
    // business: the sweep judges it on its own.
    if (!config || mutation.output || mutation.separate != nullptr)
      continue;
    // A host calls a kernel on its inputs' data: inputs without it (no
    // buffer, bytes short of the view, another code over the bytes, an
    // extent below 0 that the call does not give the kernel at its bound)
    // are refused at run time by checks of the data, which a config never
    // sees.
    bool withoutData = false;
    for (const ArgSpec &input : call.inputs) {
      const auto lacking = [&mutation](const TensorSpec &t) {
        const bool unknownExtent =
            !mutation.atBound && std::any_of(t.shape.begin(), t.shape.end(), [](long e) { return e < 0; });
        return t.nullData || t.zeroByteSize || t.byteSizeDelta < 0 || !t.statedShape.empty() || unknownExtent;
      };
      withoutData = withoutData || (input.tag == TypeTag::Tensor && lacking(input.tensor)) ||
                    std::any_of(input.tensors.begin(), input.tensors.end(), lacking);
    }
    if (withoutData)
      continue;
    for (const AskedOutputs &asked : askedOutputs(*plan.record, call))
      agreementCase(kernel, asked, mutation.atBound, index);
    continue;
#endif
    const SeparateResult *separate = nullptr;
    if (mutation.separate) {
      auto found = separateResults.find(mutation.separate.get());
      if (found == separateResults.end())
        found = separateResults
                    .emplace(mutation.separate.get(), separateResult(kernel, config, *mutation.separate, index))
                    .first;
      separate = &found->second;
    }
    bool configAccepted = !config;
    if (config) {
      HostCall asked(call, true);
      configAccepted = invokeChecked(kernel, asked, true, index, "config");
      if (configAccepted && !mutation.output) {
        CallSpec configured = call;
        configAccepted = takeConfiguredOutputs(asked, configured);
        if (configAccepted)
          call = configured;
      }
    }
    HostCall run(call, false);
#ifdef KXTL_SWEEP_DIRECT_CALLS
    const std::vector<std::vector<unsigned char>> given = run.outputBytes();
#endif
    std::string refusal;
    const bool accepted = invokeChecked(kernel, run, false, index, "impl", &refusal);
#ifdef KXTL_SWEEP_DIRECT_CALLS
    if (!accepted && run.damage().empty()) {
      report(fmt::format("R {}", index));
      const std::string changed = plan.record->writesOutputsOnRefusal() ? std::string() : changedByRefusal(given, run);
      if (!changed.empty())
        report(fmt::format("F {} impl {}", index, changed));
    }
    if (mutation.separate && run.damage().empty())
      directCalls(kernel, call, accepted, refusal, run.outputBytes(), index, *plan.record);
    if (mutation.failingAllocations && accepted && run.damage().empty())
      failingAllocationCalls(kernel, call, index, *plan.record);
    if (mutation.unfitViews && accepted && run.damage().empty()) {
      unfitViewCalls(kernel, call, index, *plan.record);
      asRecordCalls(kernel, call, index, *plan.record);
    }
#endif
    if (!accepted && std::any_of(mutation.refusalFaults.begin(), mutation.refusalFaults.end(),
                                 [&](const std::string &text) { return refusal.find(text) != std::string::npos; }))
      report(fmt::format("F {} impl refused: {}", index, oneLine(refusal)));
    if (!accepted && configAccepted && run.damage().empty())
      for (const CallSpec &other : mutation.otherOutputs) {
        HostCall otherRun(other, false);
        if (invokeChecked(kernel, otherRun, false, index, "impl-other-outputs")) {
          report(fmt::format("F {} impl refused the config's outputs ({}) but took {}: {}", index,
                             describeOutputs(call), describeOutputs(other), oneLine(refusal)));
          break;
        }
      }
    if (accepted && plan.record->writesOutputsWhole() && run.damage().empty()) {
      const std::string unwritten = unwrittenOutput(kernel, call, run, index);
      if (!unwritten.empty())
        report(fmt::format("F {} impl {}", index, unwritten));
    }
    // Every record's success over shared bytes gives what separate buffers
    // give, whatever its registration lets it see.
    if (accepted && separate != nullptr && separate->accepted &&
        sameOutputs(separate->outputs, tensorOutputs(call)) && run.damage().empty()) {
      const std::string departed = departure(*separate, run.outputBytes());
      if (!departed.empty())
        report(fmt::format("F {} impl {}", index, departed));
    }
  }
  report("E");
  ::_exit(0);
}

std::string stripSource(std::string text) {
  const std::string prefix = KXTL_SWEEP_SOURCE_DIR;
  for (std::size_t at; (at = text.find(prefix)) != std::string::npos;)
    text.erase(at, prefix.size());
  return text;
}

// The sanitizer's first line from what the child wrote to standard error,
// with the first position in the library; or the abort's reason.
std::string sanitizerReport(const std::string &errors) {
  std::istringstream stream(errors);
  std::string line;
  std::string first;
  std::string frame;
  while (std::getline(stream, line)) {
    if (first.empty() && (line.find("runtime error:") != std::string::npos ||
                          line.find("ERROR: AddressSanitizer") != std::string::npos ||
                          line.find("ERROR: LeakSanitizer") != std::string::npos ||
                          line.find("terminate called") != std::string::npos)) {
      first = line;
      const std::size_t pc = first.find(" at pc ");
      if (pc != std::string::npos)
        first.erase(pc);
      const std::size_t address = first.find(" on address ");
      if (address != std::string::npos && first.find("unknown address") == std::string::npos)
        first.erase(address);
      continue;
    }
    // The first frame in the library, as module and offset: the children do
    // not symbolize (it took most of a report's time), the parent does once.
    const std::size_t module = line.find("(/");
    if (!first.empty() && frame.empty() && line.find("    #") == 0 && module != std::string::npos &&
        line.find("libkxtl", module) != std::string::npos)
      frame = "at " + line.substr(module + 1, line.find(')', module) - module - 1);
    if (!first.empty() && first.find("terminate called") != std::string::npos &&
        line.find("what()") != std::string::npos)
      first += "; " + line;
  }
  // "==pid==ERROR: ..." without the process number.
  first = std::regex_replace(first, std::regex("^=*[0-9]*=*"), "");
  if (first.empty())
    return {};
  first = stripSource(oneLine(first));
  return frame.empty() ? first : first + " " + frame;
}

std::string readAll(int fd) {
  std::string text;
  char chunk[4096];
  for (off_t offset = 0;;) {
    const ssize_t n = ::pread(fd, chunk, sizeof chunk, offset);
    if (n <= 0)
      break;
    text.append(chunk, static_cast<std::size_t>(n));
    offset += n;
    if (text.size() > (1u << 20))
      break;
  }
  return text;
}

std::string mutationLabel(const Plan &plan, std::size_t index) {
  if (plan.searching)
    return "base search " + describeCall(searchCall(plan, index));
  return plan.mutations[index].what;
}

struct ChildEnd {
  bool finished = false;
  std::string base;
  bool baseFound = false;
  std::size_t baseIndex = 0;
  // The call the child was in when it ended otherwise.
  bool inCall = false;
  std::size_t index = 0;
  std::string phase;
  std::string what;
  // Why no child could be started; the record is then not swept.
  std::string startFailure;
};

ChildEnd runOnce(const Plan &plan, std::size_t start, RecordSweep &sweep) {
  using Clock = std::chrono::steady_clock;
  ChildEnd end;
  auto cannotStart = [&end](const char *step, int error) {
    end.startFailure = fmt::format("no child started: {} failed: {}", step, std::strerror(error));
    return end;
  };
  int pipeFds[2];
  if (::pipe(pipeFds) != 0)
    return cannotStart("pipe", errno);
  const int stderrFd = ::memfd_create("sweep-stderr", 0);
  if (stderrFd < 0) {
    const int error = errno;
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    return cannotStart("memfd_create", error);
  }
  std::fflush(nullptr);
  const pid_t child = ::fork();
  // Without a child there is nothing to watch, signal or wait for.
  if (child < 0) {
    const int error = errno;
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    ::close(stderrFd);
    return cannotStart("fork", error);
  }
  if (child == 0) {
    ::close(pipeFds[0]);
    startChild(pipeFds[1], stderrFd);
    runChild(plan, start);
  }
  ::close(pipeFds[1]);
  std::string pending;
  std::vector<std::string> lastWords;
  std::string signalLine;
  bool overdue = false;
  // Each call's wall time runs from its start line to the next line that
  // starts or ends a call; nothing in between extends it.
  Clock::time_point callBegan = Clock::now();
  auto closeCall = [&](Clock::time_point now) {
    const double seconds = std::chrono::duration<double>(now - callBegan).count();
    if (end.inCall && seconds > sweep.slowestWall) {
      sweep.slowestWall = seconds;
      sweep.slowestWallCall = mutationLabel(plan, end.index) + " (" + end.phase + ")";
    }
  };
  for (;;) {
    const auto deadline = callBegan + std::chrono::seconds(plan.wallSeconds);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd watch{pipeFds[0], POLLIN, 0};
    const int ready = left <= 0 ? 0 : ::poll(&watch, 1, static_cast<int>(std::min<long>(left, 1000L * 3600)));
    if (ready == 0 && Clock::now() >= deadline) {
      overdue = true;
      ::kill(child, SIGKILL);
      break;
    }
    if (ready <= 0)
      continue;
    char chunk[4096];
    const ssize_t n = ::read(pipeFds[0], chunk, sizeof chunk);
    if (n <= 0)
      break;
    pending.append(chunk, static_cast<std::size_t>(n));
    for (std::size_t newline; (newline = pending.find('\n')) != std::string::npos;) {
      const std::string line = pending.substr(0, newline);
      pending.erase(0, newline + 1);
      std::istringstream fields(line);
      std::string kind;
      fields >> kind;
      if (kind == "S") {
        const Clock::time_point now = Clock::now();
        closeCall(now);
        callBegan = now;
        fields >> end.index >> end.phase;
        end.inCall = true;
        lastWords.clear();
        ++sweep.calls;
        if (end.phase.rfind("direct", 0) == 0 || end.phase.rfind("config-direct", 0) == 0)
          ++sweep.directCalls;
      } else if (kind == "R") {
        ++sweep.refusalsChecked;
      } else if (kind == "A") {
        ++sweep.failingAllocationCalls;
      } else if (kind == "C") {
        ++sweep.agreementCases;
      } else if (kind == "D") {
        std::size_t index = 0;
        fields >> index;
        std::string what;
        std::getline(fields, what);
        sweep.disagreements.push_back(
            {plan.record->label(), "agreement", mutationLabel(plan, index), what.substr(what.empty() ? 0 : 1)});
      } else if (kind == "F") {
        std::size_t index = 0;
        std::string phase;
        fields >> index >> phase;
        std::string what;
        std::getline(fields, what);
        sweep.faults.push_back(
            {plan.record->label(), phase, mutationLabel(plan, index), what.substr(what.empty() ? 0 : 1)});
      } else if (kind == "L") {
        if (lastWords.size() < 4)
          lastWords.push_back(line.substr(2));
      } else if (kind == "K") {
        signalLine = line.substr(2);
      } else if (kind == "T") {
        std::size_t index = 0;
        double seconds = 0;
        fields >> index >> seconds;
        if (seconds > sweep.slowestProcessor) {
          sweep.slowestProcessor = seconds;
          sweep.slowestProcessorCall = mutationLabel(plan, index);
        }
      } else if (kind == "B") {
        closeCall(Clock::now());
        end.baseFound = true;
        fields >> end.baseIndex;
        std::getline(fields, end.base);
      } else if (kind == "E") {
        closeCall(Clock::now());
        end.finished = true;
      }
    }
  }
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  const std::string errors = readAll(stderrFd);

  ::close(stderrFd);
  if (end.finished || end.baseFound)
    return end;
  std::string what;
  if (overdue)
    what = fmt::format("hang: more than {} s of wall time", plan.wallSeconds);
  else if (WIFSIGNALED(status) && WTERMSIG(status) == SIGPROF)
    what = fmt::format("hang: more than {} s of processor time", callProcessorSeconds);
  else if (!signalLine.empty() && signalLine.rfind("SIGTRAP", 0) == 0 && !lastWords.empty())
    what = "SIGTRAP";
  else if (!signalLine.empty())
    what = signalLine;
  else if (WIFSIGNALED(status))
    what = fmt::format("signal SIG{}", sigabbrev_np(WTERMSIG(status)));
  else
    what = fmt::format("exit {}", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  const std::string sanitizer = sanitizerReport(errors);
  if (!sanitizer.empty())
    what = sanitizer;
  else if (!lastWords.empty())
    what += ": " + stripSource(fmt::format("{}", fmt::join(lastWords, "; ")));
  end.what = oneLine(what);
  return end;
}

} // namespace

void symbolizeFaults(std::vector<Fault> &faults) {
  // Module and offset of each fault's position, looked up in one run of the
  // symbolizer per module.
  std::map<std::string, std::vector<std::pair<Fault *, std::string>>> positions;
  const std::regex position(R"((/[^ ]*libkxtl[^ +]*)\+(0x[0-9a-f]+))");
  for (Fault &fault : faults) {
    std::smatch match;
    if (std::regex_search(fault.what, match, position))
      positions[match[1]].push_back({&fault, match[2]});
  }
  for (auto &[module, uses] : positions) {
    std::string command = "llvm-symbolizer --no-inlines --obj=" + module;
    for (const auto &use : uses)
      command += " " + use.second;
    FILE *pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
      continue;
    std::vector<std::string> answers;
    std::string function;
    char line[4096];
    for (int row = 0; std::fgets(line, sizeof line, pipe) != nullptr;) {
      std::string text(line);
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
      if (text.empty()) {
        row = 0;
        continue;
      }
      if (row++ == 0) {
        function = text.substr(0, text.find('('));
        continue;
      }
      if (row == 2)
        answers.push_back(function + " " + text);
    }
    ::pclose(pipe);
    for (std::size_t i = 0; i < uses.size() && i < answers.size(); ++i) {
      std::string answer = answers[i];
      for (const std::string &prefix : {std::string(KXTL_SWEEP_SOURCE_DIR), std::string("../")})
        for (std::size_t at; (at = answer.find(prefix)) != std::string::npos;)
          answer.erase(at, prefix.size());
      std::string &what = uses[i].first->what;
      const std::size_t at = what.find(module + "+" + uses[i].second);
      if (at != std::string::npos)
        what.replace(at, module.size() + 1 + uses[i].second.size(), answer);
    }
  }
  // Addresses differ from run to run; the lines of one fault must not.
  const std::regex address("0x[0-9a-f]{8,}");
  for (Fault &fault : faults)
    fault.what = std::regex_replace(fault.what, address, "0x...");
}

RecordSweep sweepRecord(const Record &record, int wallSeconds) {
  RecordSweep sweep;
  Plan plan;
  plan.record = &record;
  plan.wallSeconds = wallSeconds;
  plan.written = writtenBaseCalls(record);
  // The search: a child runs candidates until one is accepted; a candidate
  // that ends the child is a fault, and the search goes on after it.
  for (std::size_t start = 0; start < searchLength(plan);) {
    ++sweep.children;
    ChildEnd end = runOnce(plan, start, sweep);
    if (!end.startFailure.empty()) {
      sweep.faults.push_back({record.label(), "sweep", "", end.startFailure});
      return sweep;
    }
    if (end.baseFound) {
      CallSpec base = searchCall(plan, end.baseIndex);
      decodeOutputs(end.base, base);
      sweep.baseFrom = end.baseIndex < plan.written.size() ? "written" : "search";
      sweep.base = describeCall(base);
      plan.searching = false;
      plan.mutations = hostileMutations(record, base);
      break;
    }
    if (end.finished || !end.inCall)
      break;
    sweep.faults.push_back({record.label(), end.phase, mutationLabel(plan, end.index), end.what});
    start = end.index + 1;
  }
  // Without a base call the changes still run from the first candidate:
  // they reach the checks before the one that refused it.
  if (plan.searching) {
    plan.searching = false;
    plan.mutations = hostileMutations(record, searchCall(plan, 0));
  }
  for (std::size_t start = 0; start < plan.mutations.size();) {
    ++sweep.children;
    ChildEnd end = runOnce(plan, start, sweep);
    if (!end.startFailure.empty()) {
      sweep.faults.push_back({record.label(), "sweep", "", end.startFailure});
      break;
    }
    if (end.finished || !end.inCall)
      break;
    sweep.faults.push_back({record.label(), end.phase, mutationLabel(plan, end.index), end.what});
    start = end.index + 1;
  }
  return sweep;
}

} // namespace sweep

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Without a sanitizer, which has allocation functions of its own, the
// program's allocation functions come before the C library's: the dynamic
// linker binds the tensor library's calls (and operator new's) to these,
// which note each block's size and then take the C library's own.
extern "C" {
void *__libc_malloc(std::size_t size);
void *__libc_calloc(std::size_t count, std::size_t size);
void *__libc_realloc(void *block, std::size_t size);
void *__libc_memalign(std::size_t alignment, std::size_t size);
}

namespace {

// Only a block that is handed out counts, as under the sanitizer, whose
// hook never sees the blocks its options refuse.
bool admitted(std::size_t size) {
  if (size <= sweep::refusedAbove) {
    sweep::onAllocation(nullptr, size);
    return true;
  }
  errno = ENOMEM;
  return false;
}

bool powerOfTwo(std::size_t value) { return value != 0 && (value & (value - 1)) == 0; }

} // namespace

extern "C" {

void *malloc(std::size_t size) { return admitted(size) ? __libc_malloc(size) : nullptr; }

void *calloc(std::size_t count, std::size_t size) {
  std::size_t total = 0;
  if (__builtin_mul_overflow(count, size, &total)) {
    errno = ENOMEM;
    return nullptr;
  }
  return admitted(total) ? __libc_calloc(count, size) : nullptr;
}

void *realloc(void *block, std::size_t size) { return admitted(size) ? __libc_realloc(block, size) : nullptr; }

void *memalign(std::size_t alignment, std::size_t size) {
  return admitted(size) ? __libc_memalign(alignment, size) : nullptr;
}

void *aligned_alloc(std::size_t alignment, std::size_t size) {
  if (!powerOfTwo(alignment)) {
    errno = EINVAL;
    return nullptr;
  }
  return memalign(alignment, size);
}

int posix_memalign(void **block, std::size_t alignment, std::size_t size) {
  if (!powerOfTwo(alignment) || alignment % sizeof(void *) != 0)
    return EINVAL;
  if (!admitted(size))
    return ENOMEM;
  void *allocated = __libc_memalign(alignment, size);
  if (allocated == nullptr)
    return ENOMEM;
  *block = allocated;
  return 0;
}
}
#endif
