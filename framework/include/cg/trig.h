// Double-precision cosine and sine of the family's own, so that an angle gives
// the same bits on every target (the C runtimes of the targets differ in the
// last bit). Within one unit in the last place for |x| up to 2^20 * pi/2
// (about 1.6e6); beyond that the results stay between -1 and 1 and
// are still the same on every target, but lose accuracy. A non-finite
// argument gives NaN.
#ifndef CG_TRIG_H
#define CG_TRIG_H

namespace cg {

double cosine(double x);
double sine(double x);
// Both at once, from one argument reduction.
void sineCosine(double x, double& s, double& c);

}  // namespace cg

#endif  // CG_TRIG_H
