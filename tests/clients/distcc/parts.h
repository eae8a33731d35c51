/* Declares seven functions, each returning the number in its own name. */
int part1(void);
int part2(void);
int part3(void);
int part4(void);
int part5(void);
int part6(void);
int part7(void);
