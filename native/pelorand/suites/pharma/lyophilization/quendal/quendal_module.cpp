// pelorand.suites.pharma.lyophilization.quendal: design space of a
// freeze-drying cycle. The shelf-temperature / chamber-pressure plane is
// scanned on a grid, every point simulated with the package's primary-drying
// model and classified by four safety constraints (collapse, meltback,
// condenser overload, choked flow), deterministically (compute_quendal) or
// with Monte-Carlo sampling of uncertain inputs (robust_quendal), in the
// caller's process or in a pool of worker processes.
#include <nanobind/nanobind.h>

#include "common/module.hpp"
#include "common/module_setup.hpp"
#include "common/pyobjects.hpp"
#include "quendal.hpp"

namespace nb = nanobind;
using namespace pelorand;

namespace pelorand::quendal {
ModuleNamespace g_module;
}

PELORAND_MODULE(quendal, m) {
    install_error_translator();
    quendal::g_module.bind(m);
    m.doc() =
        "Design space of a freeze-drying cycle over shelf temperature (°C) and chamber pressure (Pa).\n\n"
        "compute_quendal scans a grid with the primary-drying model LyophilizationModel and returns a\n"
        "DesignSpaceResult (feasibility mask, one boundary per constraint); robust_quendal samples\n"
        "uncertain input fields at every point and returns a RobustDesignSpaceResult (probability map and\n"
        "its 0.95 boundary). boundary_from_mask extracts a boundary from any safe/unsafe mask.";

    m.attr("np") = nb::module_::import_("numpy");
    m.attr("logging") = nb::module_::import_("logging");
    import_into(m, "concurrent.futures", {"ProcessPoolExecutor"});
    import_into(m, "pelorand.config.pharma_schemas", {"LyophilizationInput"});
    import_into(m, "pelorand.suites.pharma.lyophilization.models", {"LyophilizationModel"});

    m.attr("_CONSTRAINT_NAMES") = nb::make_tuple("collapse", "meltback", "condenser_overload", "choked_flow");
    m.attr("_SILENCED_LOGGERS") =
        nb::make_tuple("pelorand.core.moving_boundary", "pelorand.suites.pharma.lyophilization.models");
    m.attr("_ROBUST_PROBABILITY") = 0.95;

    quendal::define_records(m);
    quendal::define_points(m);
    quendal::define_scans(m);

    set_all(m, {"DesignSpaceResult", "RobustDesignSpaceResult", "boundary_from_mask", "compute_quendal",
                "robust_quendal"});
}
