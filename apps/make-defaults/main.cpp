// Writes the factory defaults installed beside the settings program:
// "Default.lvs" (the parameter-set defaults with the suffix "обработано")
// and "GeneralDef.cfg" (the settings program's start values).
#include <cstdio>
#include <string>

#include "config/generalsettings.h"
#include "imageio/ioparams.h"
#include "platform/exceptions.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make-defaults FOLDER\n");
    return 2;
  }
  const std::string dir = argv[1];
  try {
    pv::TIOParamsVals params;
    params.TiffImageDescription = "обработано";
    params.SaveParamFile(dir + "/Default.lvs");
    pv::WriteGeneralSettings(dir + "/GeneralDef.cfg", pv::GeneralSettings::FactoryDefaults());
  } catch (const pv::Exception& e) {
    std::fprintf(stderr, "make-defaults: %s\n", e.what());
    return 1;
  }
  return 0;
}
