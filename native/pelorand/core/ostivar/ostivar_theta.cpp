#include "ostivar_theta.hpp"

namespace nb = nanobind;

namespace pelorand::ostivar {

void bind_theta(nb::class_<SolverCore>& cls) {
    auto pending = [](nb::args, nb::kwargs) -> nb::object {
        raise(PyExc_NotImplementedError, "the implicit schemes are not available yet");
    };
    cls.def("_solve_implicit", pending);
    cls.def("_solve_crank_nicolson", pending);
}

std::vector<const char*> theta_method_names() { return {}; }

}  // namespace pelorand::ostivar
