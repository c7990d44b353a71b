// The virtual controller as a child process of a benchmark: started with a name of its own, its
// JSON lines read on a thread of their own so that its output never blocks it, and its complete
// sensor uploads counted.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>

// The virtual controller to start: $MVL_VCTRL when set, else the one this build made.
std::string VirtualControllerBinary();

class VirtualControllerChild;

// For a benchmark that runs the main window beside the virtual controller: HOME,
// XDG_CONFIG_HOME and XDG_RUNTIME_DIR set to a new temporary folder named after `tag` and this
// process, whose configuration names the controller `name`. Returns the folder, empty when the
// configuration cannot be written.
std::string MakeBenchHome(const std::string& tag, const std::string& name);
// The virtual controller named `name`, started; null, with the reason on standard error after
// `program`'s name, when it does not come up.
std::unique_ptr<VirtualControllerChild> StartVirtualController(const char* program,
                                                               const std::string& name);

class VirtualControllerChild
{
public:
    // Starts `binary --api jack --name name` and waits for its ready line. Throws
    // std::runtime_error with the reason when it does not come up.
    VirtualControllerChild(const std::string& binary, const std::string& name);
    ~VirtualControllerChild();
    VirtualControllerChild(const VirtualControllerChild&) = delete;
    VirtualControllerChild& operator=(const VirtualControllerChild&) = delete;

    // JACK port names from the ready line ("<name>:in", "<name>:out").
    const std::string& inputPort() const { return input; }
    const std::string& outputPort() const { return output; }

    // Writes one command line ("breath 40") to its standard input.
    bool command(const std::string& line);

    // Complete sensor uploads received so far, and waiting for a count.
    long uploads();
    bool waitForUploads(long count, std::chrono::milliseconds timeout);
    // Protocol violations and errors it reported.
    long problems();

private:
    pid_t pid = -1;
    int fromChild = -1;
    int toChild = -1;
    std::string input;
    std::string output;
    std::thread reader;
    std::mutex mutex;
    std::condition_variable changed;
    long uploadCount = 0;
    long problemCount = 0;
    bool ready = false;
    bool ended = false;
    std::string readyLine;

    void read();
};
