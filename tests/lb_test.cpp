// The Laplace-Beltrami matrices of both mesh types and the eigen-solve in
// SLEPc, checked against hand values and against the spectra of the physics.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "LB.h"
#include "mesh_fixtures.h"
#include "mpi_process.h"
#include "petsc_objects.h"
#include "test_support.h"
#include "tetgen_cube.h"

using meshlib::TetMesh;
using testing_support::Dense;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::WorkingDirectory;
typedef meshlib::Vec<3, float> P;

namespace {

::testing::Environment *const mpi_process = ::testing::AddGlobalTestEnvironment(new testing_support::MpiProcess);

// A command line for LB: the program name, then SLEPc options.
struct CommandLine {
    std::vector<std::string> words;
    std::vector<char *> argv;
    explicit CommandLine(std::vector<std::string> options) : words(std::move(options))
    {
        words.insert(words.begin(), "lb_test");
        for (std::string &w : words) argv.push_back(&w[0]);
        argv.push_back(nullptr);
    }
    int argc() const { return (int) words.size(); }
};

// The linear finite-element stiffness of one tetrahedron from the gradients
// of its hat functions, in double precision: V * grad(phi_i) . grad(phi_j).
std::vector<std::vector<double>> hat_stiffness(const std::vector<P> &p)
{
    double g[4][3], volume = 0;
    for (int i = 0; i < 4; i++) {
        const P &a = p[(i + 1) % 4], &b = p[(i + 2) % 4], &c = p[(i + 3) % 4];
        double u[3], v[3], w[3], n[3];
        for (int k = 0; k < 3; k++) u[k] = b[k] - a[k], v[k] = c[k] - a[k], w[k] = p[i][k] - a[k];
        n[0] = u[1] * v[2] - u[2] * v[1];
        n[1] = u[2] * v[0] - u[0] * v[2];
        n[2] = u[0] * v[1] - u[1] * v[0];
        double height = n[0] * w[0] + n[1] * w[1] + n[2] * w[2];
        for (int k = 0; k < 3; k++) g[i][k] = n[k] / height;
        volume = std::fabs(height) / 6;
    }
    std::vector<std::vector<double>> k(4, std::vector<double>(4));
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++) k[i][j] = volume * (g[i][0] * g[j][0] + g[i][1] * g[j][1] + g[i][2] * g[j][2]);
    return k;
}

// The eigen-solve writes its file into the working directory.
class EigenSolve : public ::testing::Test {
protected:
    TempDir dir;
    WorkingDirectory cwd{dir.path()};
    subspace::TetrahedronMesh mesh{};
    std::unique_ptr<CommandLine> cmd;
    std::unique_ptr<subspace::LB> lb;

    // Builds the operator of the tetgen mesh of the unit cube with this
    // maximum element volume (made on the first call), asking for nev pairs.
    void start(const char *max_volume, const char *nev)
    {
        if (mesh.vertices.empty()) {
            ASSERT_TRUE(testing_support::read_tetgen_cube(dir, max_volume, mesh));
        }
        lb.reset();  // one LB at a time: they share the globals
        cmd.reset(new CommandLine({"-eps_nev", nev}));
        lb.reset(new subspace::LB(cmd->argc(), cmd->argv.data(), &mesh));
    }

    // Solves; returns what the solve printed.
    std::string solve()
    {
        testing::internal::CaptureStdout();
        lb->solve_eigen();
        return testing::internal::GetCapturedStdout();
    }

    // The embedding file: its first line into header, then the numbers of
    // each vertex line (each of which must end in a blank).
    std::vector<std::vector<double>> read_embedding(std::string &header)
    {
        std::istringstream file(read_file(dir.file("default_examples.embd")));
        std::getline(file, header);
        std::vector<std::vector<double>> rows;
        std::string line;
        while (std::getline(file, line)) {
            std::istringstream values(line);
            rows.emplace_back();
            for (double v; values >> v;) rows.back().push_back(v);
            EXPECT_TRUE(line.empty() || line.back() == ' ') << line;
        }
        return rows;
    }
};

// The Neumann spectrum of the unit cube: pi^2 (a^2 + b^2 + c^2).
const double kPi2 = M_PI * M_PI;

} // namespace

TEST(LaplaceBeltrami, RightTriangleBlocks)
{
    subspace::TriangleMesh m{};
    m.vertices = {P(0, 0, 0), P(1, 0, 0), P(0, 1, 0)};
    m.faces = {meshlib::TriMesh::Face(0, 1, 2)};
    CommandLine cmd({});
    subspace::LB lb(cmd.argc(), cmd.argv.data(), &m);
    EXPECT_EQ(subspace::mat_size, 3);
    const std::vector<std::vector<double>> stiffness = {{1, -0.5, -0.5}, {-0.5, 0.5, 0}, {-0.5, 0, 0.5}};
    const std::vector<std::vector<double>> mass = {{2.0 / 24, 1.0 / 24, 1.0 / 24},
                                                   {1.0 / 24, 2.0 / 24, 1.0 / 24},
                                                   {1.0 / 24, 1.0 / 24, 2.0 / 24}};
    Dense got_stiffness = testing_support::dense_matrix(subspace::stiff_mat, false),
          got_mass = testing_support::dense_matrix(subspace::mass_mat, false);
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) {
            EXPECT_NEAR(got_stiffness(i, j), stiffness[i][j], 1e-7) << i << "," << j;
            EXPECT_NEAR(got_mass(i, j), mass[i][j], 1e-9) << i << "," << j;
        }
}

TEST(LaplaceBeltrami, TetrahedronBlocksAreTheHatFunctionProducts)
{
    const std::vector<P> shapes[] = {
        {P(0, 0, 0), P(1, 0, 0), P(0, 1, 0), P(0, 0, 1)},
        {P(1, 1, 1), P(1, -1, -1), P(-1, 1, -1), P(-1, -1, 1)},
        // Sheared and obtuse: the off-diagonal entries depend on the dihedral
        // angles, not on the facet areas alone.
        {P(0, 0, 0), P(1, 0, 0), P(0, 1, 0), P(0.7f, 0.3f, 1)},
        {P(0, 0, 0), P(1, 0, 0), P(0, 1, 0), P(3, 0, 1)},
    };
    CommandLine cmd({});
    for (const std::vector<P> &shape : shapes) {
        subspace::TetrahedronMesh m{};
        m.vertices = shape;
        m.elements = {TetMesh::Element(0, 1, 2, 3)};
        subspace::LB lb(cmd.argc(), cmd.argv.data(), &m);
        EXPECT_EQ(subspace::mat_size, 4);
        Dense stiff = testing_support::dense_matrix(subspace::stiff_mat, false),
              mass = testing_support::dense_matrix(subspace::mass_mat, false);
        std::vector<std::vector<double>> expected = hat_stiffness(shape);
        for (int i = 0; i < 4; i++) {
            double row_sum = 0;
            for (int j = 0; j < 4; j++) {
                EXPECT_NEAR(stiff(i, j), expected[i][j], 1e-5 * std::fabs(expected[i][i])) << i << "," << j;
                EXPECT_NEAR(mass(i, j), m.tetravolumes[0] / 20.0 * (i == j ? 2 : 1), 1e-12);
                row_sum += stiff(i, j);
            }
            EXPECT_NEAR(row_sum, 0.0, 1e-5 * std::fabs(expected[i][i]));
        }
    }
}

TEST_F(EigenSolve, CubeSpectrumApproachesTheNeumannEigenvalues)
{
    start("0.0001", "7");
    solve();
    ASSERT_GE(subspace::eigvalues.size(), 7u);
    // pi^2 three times, 2 pi^2 three times, 3 pi^2 once. Measured on this mesh
    // (4598 nodes, 21141 elements): relative errors from 0.5% to 1.5%.
    const double expected[] = {kPi2, kPi2, kPi2, 2 * kPi2, 2 * kPi2, 2 * kPi2, 3 * kPi2};
    std::vector<double> found(subspace::eigvalues.begin(), subspace::eigvalues.begin() + 7);
    std::sort(found.begin(), found.end());
    for (int i = 0; i < 7; i++) EXPECT_NEAR(found[i] / expected[i], 1.0, 0.02) << "eigenvalue " << i << ": " << found[i];
}

TEST_F(EigenSolve, EmbeddingFileHoldsScaledEigenvectors)
{
    start("0.01", "4");
    std::string printed = solve();
    const int n = (int) mesh.vertices.size(), nconv = (int) subspace::eigvalues.size();
    ASSERT_GE(nconv, 4);
    // One line per pair: the eigenvalue, then the relative error.
    std::istringstream lines(printed);
    for (int j = 0; j < nconv; j++) {
        double value, error;
        ASSERT_TRUE(lines >> value >> error) << printed;
        EXPECT_NEAR(value, subspace::eigvalues[j], 1e-11 * subspace::eigvalues[j]);
        EXPECT_LT(error, 1e-4);
    }

    std::string header;
    std::vector<std::vector<double>> rows = read_embedding(header);
    EXPECT_EQ(header, std::to_string(n) + " " + std::to_string(nconv));
    ASSERT_EQ((int) rows.size(), n);
    for (int i = 0; i < n; i++) {
        ASSERT_EQ((int) rows[i].size(), nconv) << "vertex " << i;
        for (int j = 0; j < nconv; j++) {
            double scaled = subspace::eigvectors[j][i] / std::sqrt(subspace::eigvalues[j]);
            EXPECT_NEAR(rows[i][j], scaled, 1e-5 * std::fabs(scaled) + 1e-12);
        }
    }
}

TEST_F(EigenSolve, PairsWithoutPositiveEigenvalueAreReportedAndLeftOut)
{
    struct Case {
        double scale, shift;  // the stiffness becomes scale * K - shift * M
        int negatives;        // -1: all
    } cases[] = {
        // Every eigenvalue negative: the file holds only its header and empty lines.
        {-1.0, 0.0, -1},
        // Eigenvalues lambda - 1.5 pi^2: the three lowest pairs turn negative.
        {1.0, 1.5 * kPi2, 3},
    };
    for (const Case &c : cases) {
        start("0.001", "6");
        MatScale(subspace::stiff_mat, c.scale);
        MatAXPY(subspace::stiff_mat, -c.shift, subspace::mass_mat, SAME_NONZERO_PATTERN);
        testing::internal::CaptureStderr();
        solve();
        std::string errors = testing::internal::GetCapturedStderr();

        const int n = (int) mesh.vertices.size(), nconv = (int) subspace::eigvalues.size();
        ASSERT_GE(nconv, 6);
        int negative = 0;
        for (int j = 0; j < nconv; j++)
            if (subspace::eigvalues[j] <= 0) {
                negative++;
                EXPECT_NE(errors.find("Eigenvalue " + std::to_string(j) + " ("), std::string::npos) << errors;
            }
        EXPECT_EQ(negative, c.negatives < 0 ? nconv : c.negatives);
        const int kept = nconv - negative;
        std::string header;
        std::vector<std::vector<double>> rows = read_embedding(header);
        EXPECT_EQ(header, std::to_string(n) + " " + std::to_string(kept));
        ASSERT_EQ((int) rows.size(), n);
        for (const std::vector<double> &row : rows) {
            EXPECT_EQ((int) row.size(), kept);
            for (double v : row) EXPECT_TRUE(std::isfinite(v));
        }
    }
}

TEST_F(EigenSolve, SphereSpectrumApproachesSphericalHarmonics)
{
    subspace::TriangleMesh sphere{};
    testing_support::icosphere(sphere, 4);
    CommandLine sphere_cmd({"-eps_nev", "15"});
    lb.reset(new subspace::LB(sphere_cmd.argc(), sphere_cmd.argv.data(), &sphere));
    solve();
    ASSERT_GE(subspace::eigvalues.size(), 15u);
    std::vector<double> found(subspace::eigvalues.begin(), subspace::eigvalues.begin() + 15);
    std::sort(found.begin(), found.end());
    // l (l + 1) with multiplicity 2 l + 1 for l = 1, 2, 3. Measured on this
    // mesh (2562 vertices, 5120 triangles): relative errors 0.14% (l = 1),
    // 0.29% (l = 2), 0.48% to 0.53% (l = 3).
    std::vector<double> expected;
    for (int l = 1; l <= 3; l++) expected.insert(expected.end(), 2 * l + 1, l * (l + 1.0));
    for (int i = 0; i < 15; i++) EXPECT_NEAR(found[i] / expected[i], 1.0, 0.0075) << "eigenvalue " << i << ": " << found[i];
    lb.reset();
}
