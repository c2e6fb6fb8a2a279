// coolboard-status --check: the Pi's set-up for the board, one line an item,
// "ok" or the problem and what to do. It reads files and the chip's MODE1,
// and never writes the bus.
#pragma once

// Where the check looks; the Pi's own paths, or a testbed's under umockdev.
struct Check_Paths {
    const char *cpuinfo;     // /proc/cpuinfo
    const char *device_tree; // the running device tree
    const char *dev;         // the device nodes
    const char *i2c_dev_class;
    const char *i2c_devices; // the devices the kernel knows on each bus
    const char *sound_cards;
    const char *service_cgroup; // coolboard.service's processes
};

Check_Paths Check_Paths_Of_The_Pi();

// Prints the lines; 0 when every item is ok, else 1.
int Run_Check(const Check_Paths &paths);
