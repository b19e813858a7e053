// Start-up of one philosopher: the banner, a key, a prepared window, then the dinner.
#include "console/console.h"
#include "philosopher/philosopher.h"

namespace {

void printBanner() {
  printText("\n\rSymposium - ein Philosoph am runden Tisch");
  printText("\n\rLoesungsansatz zum Problem der dinierenden Philosophen");
  printText("\n\r(OHNE Konsistenz-Ueberpruefung von 'Sema.txt'!)");
  printText("\n\rVersion: ");
#if WITH_ATOMIC
  printText(" Mit Atomisierung /");
#else
  printText(" Ohne Atomisierung /");
#endif
#if WITH_TIMER
  printText(" Mit Timer /");
#else
  printText(" Ohne Timer /");
#endif
#if WITH_STARVATION
  printText(" Mit Verhungern");
#else
  printText(" Ohne Verhungern");
#endif
  printText("\n\n\r(mit bel. Taste weiter / Beendigung mit <Esc> )");
}

}  // namespace

// The command line is ignored: a build's behaviour is fixed by its switches.
int main() {
  startConsole();
  printBanner();
  readKey();  // any key goes on, Esc included: Esc ends a dinner, not the banner
  clearWindow();
  sizeWindow();
  dine();
}
