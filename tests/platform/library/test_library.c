/* A small shared library that the library-loading tests load. */
int pf_test_answer(int question) { return question + 42; }
