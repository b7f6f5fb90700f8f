// Goroutines waiting on the network or for a signal hold no interpreter lock and wake when
// their instance is cancelled.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "interp/host.h"
#include "interp/source_fs.h"

namespace drovo::interp {
namespace {

TEST(NetTest, CancellationEndsNetworkAndSignalWaits) {
  struct Case {
    const char* name;
    const char* body;  // the body of init, after `ln` (a listener on a free loopback port)
  } cases[] = {
      {"accept", "\tln.Accept()\n"},
      {"read without deadline",
       "\tgo ln.Accept()\n\tc, err := net.Dial(\"tcp\", ln.Addr().String())\n\tif err != nil "
       "{\n\t\tpanic(err)\n\t}\n\tc.Read(make([]byte, 1))\n"},
      {"signal wait",
       "\tch := make(chan os.Signal, 1)\n\tsignal.Notify(ch, syscall.SIGUSR2)\n\t<-ch\n"},
  };
  for (const Case& c : cases) {
    // The program writes `ready` just before it waits.
    std::string ready = testing::TempDir() + "net_test_ready_" + std::to_string(::getpid());
    std::filesystem::remove(ready);
    std::string source =
        "package p\n\nimport (\n\t\"net\"\n\t\"os\"\n\t\"os/signal\"\n\t\"syscall\"\n)\n\n"
        "var _ = signal.Notify\nvar _ os.Signal = syscall.SIGUSR2\n\n"
        "func init() {\n\tln, err := net.Listen(\"tcp\", \"127.0.0.1:0\")\n\tif err != nil "
        "{\n\t\tpanic(err)\n\t}\n\tdefer ln.Close()\n\tos.WriteFile(\"" +
        ready + "\", nil, 0o600)\n" + c.body + "}\n";
    InstanceOptions options;
    options.fs =
        std::make_shared<MemFS>(std::map<std::string, std::string>{{"src/p/p.go", source}});
    options.gopath = "";
    Result<std::shared_ptr<Instance>> inst = Instance::New(std::move(options));
    ASSERT_TRUE(inst.ok()) << inst.error().message();
    auto [ctx, cancel] = WithCancel(Context::Background());
    std::thread canceller([cancel = cancel, ready] {
      // Bounded, so a program that fails before it waits cannot hang the test.
      for (int i = 0; i < 12000 && !std::filesystem::exists(ready); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));  // into the wait
      cancel();
    });
    Error err = (*inst)->Eval(ctx, "p");
    canceller.join();
    EXPECT_TRUE(err.Is(Context::Canceled())) << c.name << ": " << err.message();
    std::filesystem::remove(ready);
  }
}

}  // namespace
}  // namespace drovo::interp
