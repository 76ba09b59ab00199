/* A library that tests load and unload, to see what keeps a library in memory. */
int korvalo_unload_probe (void)
{
    return 42;
}
