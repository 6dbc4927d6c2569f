/* Entry of the C11 program over the client API. */
#ifndef QEL_TEST_C_API_H
#define QEL_TEST_C_API_H

#ifdef __cplusplus
extern "C" {
#endif

/* Calls every operation once; returns how many answered wrongly. */
int qelCApiRun(void);

#ifdef __cplusplus
}
#endif

#endif
