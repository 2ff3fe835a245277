// In the sanitizer build only: dlclose leaves every library loaded. LeakSanitizer looks for
// pointers to the heap in the globals of the libraries loaded at exit; a library unloaded before
// (Mesa's Vulkan driver goes with each WebGPU instance) takes its globals along, and what they
// held is reported as leaked by an unknown module that no suppression can name.
extern "C" __attribute__((visibility("default"))) int dlclose(void*) { return 0; }
