/* The result is reused by the next call and must not be freed. */
const char *greet(const char *who);
