// The offline precomputation: its dense single-precision reduction checked
// against an independent dense double-precision solve, the rest-shape
// property, and the real program's console lines and failures.

#include <gtest/gtest.h>
#include <lapacke.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "model_fixtures.h"
#include "offline.h"
#include "petsc_objects.h"
#include "petsc_session.h"
#include "subspace.h"
#include "svd3x3.h"
#include "test_support.h"

using namespace subspace;
using testing_support::Dense;
using testing_support::TempDir;

namespace {

struct ModelCase {
    const char *name;
    meshlib::TriMesh shape;
    std::vector<int> linear, rotational, controls;
};

// Tetrahedron: one linear group, rotational labels with a negative one.
// Bar: two linear groups, four rotational slices, an affine control at each end.
std::vector<ModelCase> model_cases()
{
    std::vector<ModelCase> cases;
    cases.push_back({"tetrahedron", testing_support::tetrahedron(), {0, 0, 0, 0}, {0, 0, 1, -1}, {0, 0, 0, 0}});
    meshlib::TriMesh bar = testing_support::bar(4, 2, 2);
    std::vector<int> ends;
    for (const auto &v : bar.vertices) ends.push_back(v[0] == 0.0f ? 1 : v[0] == 4.0f ? 2 : 0);
    cases.push_back({"bar with affine ends", bar, testing_support::slices(bar, 0, 0.0f, 4.0f, 2),
                     testing_support::slices(bar, 0, 0.0f, 4.0f, 4), ends});
    return cases;
}

Dense product(const Dense &a, const Dense &b, bool transpose_a = false)
{
    const int n = transpose_a ? a.cols : a.rows, inner = transpose_a ? a.rows : a.cols;
    Dense c(n, b.cols);
    for (int j = 0; j < b.cols; j++)
        for (int i = 0; i < n; i++) {
            double sum = 0.0;
            for (int k = 0; k < inner; k++) sum += (transpose_a ? a(k, i) : a(i, k)) * b(k, j);
            c(i, j) = sum;
        }
    return c;
}

// The first rows of columns first .. first + count - 1.
Dense part(const Dense &m, int rows, int first, int count)
{
    Dense p(rows, count);
    for (int j = 0; j < count; j++)
        for (int r = 0; r < rows; r++) p(r, j) = m(r, first + j);
    return p;
}

void zero_rows(Dense &m, int first, int last)
{
    for (int j = 0; j < m.cols; j++)
        for (int r = first; r < last; r++) m(r, j) = 0.0;
}

// A model with its proxies and controls loaded, solver constructed.
struct LoadedModel {
    TempDir dir;
    TriangleMesh *mesh;
    Subspace *solver;

    explicit LoadedModel(ModelCase &c)
    {
        mesh = testing_support::load_deformable(dir.file("model.off"), c.shape);
        solver = new Subspace(0, nullptr, mesh);
        mesh->add_linear_proxies_vg(c.linear);
        mesh->load_rotational_proxies(c.rotational);
        mesh->load_controls(c.controls);
    }
    ~LoadedModel()
    {
        delete solver;
        delete mesh;
    }
};

void expect_close(const char *what, const Dense &reference, const float *got)
{
    double scale = 0.0;
    for (double x : reference.v) scale = std::max(scale, std::fabs(x));
    double worst = 0.0;
    for (size_t e = 0; e < reference.v.size(); e++) worst = std::max(worst, std::fabs(reference.v[e] - got[e]));
    EXPECT_LE(worst, 1e-5 * scale + 1e-9) << what << " (largest entry " << scale << ")";
}

} // namespace

TEST(OfflineSolve, MatchesDenseDoublePrecisionSolve)
{
    for (ModelCase &c : model_cases()) {
        SCOPED_TRACE(c.name);
        LoadedModel model(c);
        const int order = vn3 + en4 + lnn3, N = cn + en4 + ln3;

        // The physical layer as the solve will see it, read back densely.
        model.mesh->compute_subspace_assembly();
        Dense K = testing_support::dense_matrix(VS, true);
        Dense G = testing_support::dense_matrix(Ctrl2Geom, false);
        Dense R(order, rn9);
        for (int m = 0; m < rn9; m++) {
            const PetscScalar *values;
            VecGetArrayRead(VS_R[m], &values);
            for (int r = 0; r < order; r++) R(r, m) = values[r];
            VecRestoreArrayRead(VS_R[m], &values);
        }
        testing_support::release_physical_layer();

        // Control space: A = G^T K G, the affine matrix entries tied to their
        // linear unknowns, right-hand sides of unit linear values and G^T R.
        Dense A = product(G, product(K, G), true);
        const int free_columns = cn - 12 * lcn;
        for (int i = 0; i < lcn; i++)
            for (int m = 0; m < 9; m++) {
                int r = free_columns + 12 * i + 3 + m, q = cn + en4 + lnn3 + 9 * i + m;
                A(r, q) += 1.0;
                A(q, r) += 1.0;
            }
        Dense B = product(G, R, true);
        Dense X(N, ln3 + rn9);
        for (int j = 0; j < ln3; j++) X(cn + en4 + j, j) = 1.0;
        for (int m = 0; m < rn9; m++)
            for (int r = 0; r < N; r++) X(r, ln3 + m) = B(r, m);
        Dense LU = A;
        std::vector<lapack_int> pivots(N);
        ASSERT_EQ(LAPACKE_dgesv(LAPACK_COL_MAJOR, N, ln3 + rn9, LU.v.data(), N, pivots.data(), X.v.data(), N), 0);

        ASSERT_TRUE(model.solver->solve());

        Dense shown = product(G, X);
        expect_close("SL_V", part(shown, vn3, 0, ln3), SL_V);
        expect_close("SR_V", part(shown, vn3, ln3, rn9), SR_V);

        zero_rows(X, cn + en4, N);
        Dense AX = product(A, X);
        Dense LVS_ref(ln3, ln3), MVS_ref(ln3, rn9);
        for (int i = 0; i < ln3; i++) {
            for (int j = 0; j < ln3; j++)
                for (int r = 0; r < N; r++) LVS_ref(i, j) += X(r, j) * AX(r, i);
            for (int m = 0; m < rn9; m++)
                for (int r = 0; r < N; r++) MVS_ref(i, m) += X(r, i) * B(r, m) - X(r, ln3 + m) * AX(r, i);
        }
        expect_close("LVS", LVS_ref, LVS);
        expect_close("MVS", MVS_ref, MVS);

        zero_rows(X, cn, cn + en4);
        Dense BX = product(B, X, true);
        expect_close("LVSR", part(BX, rn9, 0, ln3), LVSR);
        expect_close("MVSR", part(BX, rn9, ln3, rn9), MVSR);

        for (int i = 0; i < ln3; i++)
            for (int j = 0; j < ln3; j++) EXPECT_EQ(LVS[i + j * ln3], LVS[j + i * ln3]) << i << ", " << j;
    }
}

// With every proxy rotation set to one rotation Q, the linear unknowns at the
// proxies' values for the rest shape turned by Q (affine controls at M = Q,
// no translation), the reduced model gives back the turned rest shape: a
// rigid motion costs nothing. Wrong weights, signs or rotation layout would
// show here. Q = identity is the plain rest shape.
TEST(OfflineSolve, RigidMotionOfRestShapeIsReproduced)
{
    const double angle = 0.7, axis[3] = {1 / std::sqrt(14.0), 2 / std::sqrt(14.0), 3 / std::sqrt(14.0)};
    double turn[3][3];  // Rodrigues' formula
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++) {
            double cross = 0.0;
            if (r != c) {
                int k = 3 - r - c;
                cross = ((c - r + 3) % 3 == 1 ? -1.0 : 1.0) * axis[k];
            }
            turn[r][c] = (r == c ? std::cos(angle) : 0.0) + (1 - std::cos(angle)) * axis[r] * axis[c] +
                         std::sin(angle) * cross;
        }
    const double identity[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

    for (ModelCase &c : model_cases()) {
        SCOPED_TRACE(c.name);
        LoadedModel model(c);
        ASSERT_TRUE(model.solver->solve());

        for (const auto *Q : {identity, (const double(*)[3]) turn}) {
            double worst = testing_support::rigid_motion_error(Q, model.mesh->positions, model.mesh->linear_proxies);
            EXPECT_LT(worst, 1e-4) << (Q == identity ? "identity" : "turned");
        }
    }
}

TEST(OfflineSolve, SolverStartsWithIdentityRotations)
{
    ModelCase c = model_cases()[0];
    LoadedModel model(c);
    EXPECT_FALSE(model.solver->prepared);
    EXPECT_TRUE(model.solver->on_fly);
    ASSERT_TRUE(model.solver->solve());
    ASSERT_EQ(rn, 3);
    for (int e = 0; e < rn9; e++) {
        int entry = e / rn;  // (r + 3c) of the rotation
        EXPECT_EQ(Rot[e], entry % 4 == 0 ? 1.0f : 0.0f) << e;
    }
    for (int e = 0; e < 9; e++) EXPECT_EQ(GRot[e], e % 4 == 0 ? 1.0f : 0.0f) << e;
    EXPECT_EQ(::size, rn);
    EXPECT_EQ(ln, ln3 / 3);
}

// The program refuses an unused linear group before building anything; the
// solve itself still ends in failure, not in meaningless matrices, if one
// reaches it.
TEST(OfflineSolve, SingularSystemIsAFailure)
{
    ModelCase c = model_cases()[0];
    c.linear = {0, 0, 2, 2};
    LoadedModel model(c);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(model.solver->solve());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("plivora: the offline system cannot be solved: solve 0 gave non-finite values"),
              std::string::npos)
        << err;
}

namespace {
using testing_support::run_plivora;

std::vector<std::string> write_model(const TempDir &dir, const ModelCase &c)
{
    return {dir.write("model.off", testing_support::off_text(c.shape)),
            dir.write("lin", testing_support::per_vertex_text(c.linear)),
            dir.write("rot", testing_support::per_vertex_text(c.rotational)),
            dir.write("ctrl", testing_support::per_vertex_text(c.controls))};
}
} // namespace

TEST(OfflineProgram, PrintsEveryPhaseAndTheSummary)
{
    TempDir dir;
    const std::string examples =
        (std::filesystem::path(TEST_DATA_DIR).parent_path().parent_path() / "examples").string() + "/";
    struct Case {
        std::vector<std::string> files;
        const char *summary;
    } cases[] = {
        {write_model(dir, model_cases()[1]), "  Linear Proxies: 8; Rotational Proxies: 4\n"},
        {{examples + "bar.ply", examples + "bar.lin", examples + "bar.rot", examples + "bar.ctrl"},
         "  Linear Proxies: 8; Rotational Proxies: 32\n"},
    };
    const std::string timed = " \\.\\.\\. \t\\[done\\] [0-9]+\\.[0-9]{3} seconds\n";
    for (const Case &c : cases) {
        auto result = run_plivora(c.files, {});
        std::regex expected("^Preparing control layer" + timed + "Assembly Physical layer" + timed +
                            "Preparing offline sparse system" + timed + "Solving offline sparse system" + timed +
                            "Preparing display layer" + timed + "Precomputing online dense system" + timed +
                            c.summary);
        EXPECT_TRUE(std::regex_search(result.out, expected)) << c.files[0] << "\n" << result.out << result.err;
    }
}

TEST(OfflineProgram, FailedFactorisationOrSolveEndsStartUp)
{
    struct Case {
        std::vector<std::string> options, settings;
        const char *reason;
    } cases[] = {
        // PETSc's own LU does not pivot and meets the zero diagonals of the
        // multiplier rows, whether chosen on the command line or through the
        // environment.
        {{"-pc_factor_mat_solver_type", "petsc"}, {}, "Matrix is missing diagonal entry"},
        {{}, {"PETSC_OPTIONS=-pc_factor_mat_solver_type petsc"}, "Matrix is missing diagonal entry"},
        {{"-pc_factor_mat_solver_type", "nosuch"}, {}, "Could not locate solver type nosuch"},
        {{"-ksp_type", "gmres", "-pc_type", "none", "-ksp_max_it", "1"}, {}, "solve 0 failed (DIVERGED_ITS)"},
    };
    TempDir dir;
    std::vector<std::string> files = write_model(dir, model_cases()[1]);
    for (const Case &c : cases) {
        auto result = run_plivora(files, c.options, c.settings);
        EXPECT_EQ(result.status, 1) << result.out << result.err;
        EXPECT_NE(result.err.find(std::string("plivora: the offline system cannot be solved: ") + c.reason),
                  std::string::npos)
            << result.err;
        EXPECT_EQ(result.out.find("Linear Proxies"), std::string::npos) << result.out;
    }
}
