/* Declares integer functions without arguments, so that separately compiled sources can share
   them. */
int term1(void);
int term2(void);
int term3(void);
int term4(void);
int term5(void);
int term6(void);
int term7(void);
