/* Stands in for the system's own module in tests: a library with the
   system's file name, loaded from a folder of the test's choosing. */
__attribute__((visibility("default"))) int QuoraneSpeakerIdTestSystemModule(void)
{
    return 1;
}
