/* A minimal shared object with one entry point, loaded by the loader tests. */
__attribute__((visibility("default"))) int PlatformTestAnswer(void)
{
    return 42;
}
