// Every header of the DSP layer, compiled in a target that has no framework on
// its include path: a block that reaches for one fails to build here.
#include "ClassicWave.h"
#include "Comb.h"
#include "Drive.h"
#include "Envelope.h"
#include "FastMath.h"
#include "Lanes.h"
#include "Random.h"
#include "SpectralTables.h"
#include "StateVariable.h"
