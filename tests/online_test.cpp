// The online solve on small models built in code: handle systems, the
// per-frame update, and the subspace data file.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "PTHREAD_QUEUE.h"
#include "aligned.h"
#include "svd3x3.h"
#include "model_fixtures.h"
#include "petsc_session.h"
#include "subspace.h"
#include "svd_batch.h"
#include "test_support.h"

#ifdef __SANITIZE_ADDRESS__
// An allocation that cannot be had comes back as null, as without the
// sanitizer, so that the code's own refusal can be tested.
extern "C" const char *__asan_default_options()
{
    return "allocator_may_return_null=1";
}
#endif

using meshlib::TriMesh;
using subspace::Subspace;
using subspace::TriangleMesh;
using testing_support::TempDir;
using testing_support::largest_distance;
typedef meshlib::Vec<3, float> V3;

namespace {

// A bar of 8 x 2 x 2 cells with 8 linear groups and 20 rotational proxies
// along its length (more than the pool's threshold of 16, with a remainder;
// or as many as given), every vertex free. With loose, one more vertex beyond
// the bar's end, in no face, has a linear group of its own and shares the
// last rotational proxy.
struct BarModel {
    TempDir dir;
    TriMesh shape = testing_support::bar(8, 2, 2);
    TriangleMesh *mesh;
    Subspace *solver;
    std::vector<V3> rest;

    explicit BarModel(bool loose = false, int rotational_proxies = 20)
    {
        if (loose) shape.vertices.push_back(V3(10.5f, 0.0f, 0.0f));
        mesh = testing_support::load_deformable(dir.file("bar.off"), shape);
        solver = new Subspace(0, nullptr, mesh);
        // Slices along the bar, each split in two across it, so that the
        // linear proxies' centres do not all lie on the bar's axis (a turn
        // about that axis would move none of them).
        std::vector<int> linear = testing_support::slices(shape, 0, 0.0f, 8.0f, 4);
        for (size_t i = 0; i < linear.size(); i++) linear[i] = 2 * linear[i] + (shape.vertices[i][1] > 1.0f);
        if (loose) linear.back() = 8;
        std::vector<int> rotational = testing_support::slices(shape, 0, 0.0f, 8.0f, rotational_proxies);
        std::vector<int> controls(shape.vertices.size(), 0);
        mesh->add_linear_proxies_vg(linear);
        mesh->load_rotational_proxies(rotational);
        mesh->load_controls(controls);
        EXPECT_TRUE(solver->solve());
        rest = positions();
    }
    ~BarModel()
    {
        solver->terminate();
        delete solver;
        delete mesh;
    }

    int vertex_count() const { return mesh->num_verts; }
    std::vector<V3> positions() const
    {
        std::vector<V3> p(vertex_count());
        for (int i = 0; i < vertex_count(); i++) p[i] = V3(mesh->positions + 3 * i);
        return p;
    }
    std::vector<V3> normals() const
    {
        std::vector<V3> n(vertex_count());
        for (int i = 0; i < vertex_count(); i++) n[i] = V3(mesh->normal_array + 3 * i);
        return n;
    }
    // A weight row of 1/n on the vertices that pass the test.
    template <class Test> std::vector<float> row(Test test) const
    {
        std::vector<float> w(vertex_count(), 0.0f);
        int n = 0;
        for (int i = 0; i < vertex_count(); i++) n += test(rest[i]);
        for (int i = 0; i < vertex_count(); i++)
            if (test(rest[i])) w[i] = 1.0f / n;
        return w;
    }
    // Three handles whose centres are not on one line: one end, the top of
    // the middle, the bottom edge of the other end.
    std::vector<std::vector<float>> three_handles() const
    {
        return {row([](const V3 &p) { return p[0] == 0.0f; }),
                row([](const V3 &p) { return p[0] == 4.0f && p[1] == 0.0f; }),
                row([](const V3 &p) { return p[0] == 8.0f && p[2] == 2.0f; })};
    }
    static V3 mean(const std::vector<float> &w, const std::vector<V3> &p)
    {
        V3 m;
        for (size_t i = 0; i < p.size(); i++) m += p[i] * w[i];
        return m;
    }
    std::vector<V3> rest_targets(const std::vector<std::vector<float>> &rows) const
    {
        std::vector<V3> t;
        for (const auto &w : rows) t.push_back(mean(w, rest));
        return t;
    }
};

bool all_finite(const std::vector<V3> &p)
{
    for (const V3 &v : p)
        for (int d = 0; d < 3; d++)
            if (!std::isfinite(v[d])) return false;
    return true;
}

// Model size 8: a millimetre-per-metre tolerance.
const float kTolerance = 8e-3f;

} // namespace

// The bar with its three handles and their targets at rest, not yet prepared.
class OnlineSolve : public ::testing::Test {
protected:
    BarModel model;
    std::vector<std::vector<float>> rows = model.three_handles();
    std::vector<V3> targets = model.rest_targets(rows);
};

TEST_F(OnlineSolve, TargetsAtRestReproduceTheRestShape)
{
    ASSERT_EQ(model.solver->prepare(rows, targets), 0);
    EXPECT_TRUE(model.solver->prepared);
    EXPECT_EQ(subspace::hn, 3);
    EXPECT_EQ(subspace::nsys, subspace::ln3 + 9);
    EXPECT_LT(largest_distance(model.positions(), model.rest), kTolerance);
}

// A vertex in no face costs no energy, so only its group places it; with no
// handle on it, it stays where it is, like every other vertex, run after run.
TEST(OnlineSolveLooseVertex, StaysAtRestWithTheHandlesAtRest)
{
    BarModel model(true);
    const int loose = model.vertex_count() - 1;
    ASSERT_EQ(dist(model.rest[loose], V3(10.5f, 0.0f, 0.0f)), 0.0f);
    auto rows = model.three_handles();
    auto targets = model.rest_targets(rows);
    ASSERT_EQ(model.solver->prepare(rows, targets), 0);
    model.solver->update(targets, true);
    auto p = model.positions();
    // The bar's diagonal is 8.5: a part in 1e4 of it.
    EXPECT_LT(dist(p[loose], model.rest[loose]), 1e-4f * 8.5f)
        << p[loose][0] << " " << p[loose][1] << " " << p[loose][2];
    EXPECT_LT(largest_distance(p, model.rest), kTolerance);
}

// A handle on the loose vertex itself determines its group's mean: the vertex
// goes where that handle is taken.
TEST(OnlineSolveLooseVertex, FollowsAHandleOfItsOwn)
{
    BarModel model(true);
    const int loose = model.vertex_count() - 1;
    auto rows = model.three_handles();
    rows.push_back(model.row([](const V3 &p) { return p[0] > 9.0f; }));
    auto targets = model.rest_targets(rows);
    ASSERT_EQ(model.solver->prepare(rows, targets), 0);
    targets[3] = targets[3] + V3(0.0f, 1.0f, 0.0f);
    model.solver->update(targets, true);
    auto p = model.positions();
    EXPECT_LT(dist(p[loose], targets[3]), kTolerance) << p[loose][0] << " " << p[loose][1] << " " << p[loose][2];
    p.pop_back();
    model.rest.pop_back();
    EXPECT_LT(largest_distance(p, model.rest), kTolerance);
}

TEST_F(OnlineSolve, HandlesMeetTheirTargets)
{
    ASSERT_EQ(model.solver->prepare(rows, targets), 0);
    // Bend: lift the far end, and also try an interactive update.
    for (bool full : {false, true}) {
        targets[2] = targets[2] + V3(0.0f, 0.0f, full ? 2.0f : 1.0f);
        model.solver->update(targets, full);
        auto p = model.positions();
        ASSERT_TRUE(all_finite(p));
        for (size_t h = 0; h < rows.size(); h++)
            EXPECT_LT(dist(BarModel::mean(rows[h], p), targets[h]), kTolerance) << "handle " << h << " full " << full;
    }
}

TEST_F(OnlineSolve, RigidMotionOfAllTargetsMovesTheWholeMesh)
{
    ASSERT_EQ(model.solver->prepare(rows, targets), 0);

    struct Motion {
        float angle;
        V3 axis, shift;
    } motions[] = {{0.0f, V3(0, 0, 1), V3(1.0f, -2.0f, 0.5f)},
                   {0.6f, V3(0, 0, 1), V3(0.0f, 0.0f, 0.0f)},
                   {1.1f, V3(1, 2, 3), V3(-0.5f, 3.0f, 1.0f)}};
    for (const Motion &m : motions) {
        meshlib::XForm<float> xf = meshlib::XForm<float>::trans(m.shift) * meshlib::XForm<float>::rot(m.angle, m.axis);
        std::vector<V3> moved;
        for (const V3 &t : model.rest_targets(rows)) moved.push_back(xf * t);
        model.solver->update(moved, true);
        std::vector<V3> expected;
        for (const V3 &p : model.rest) expected.push_back(xf * p);
        EXPECT_LT(largest_distance(model.positions(), expected), kTolerance) << "angle " << m.angle;
        // The global rotation stays a proper rotation.
        double g[9];
        std::copy(subspace::GRot, subspace::GRot + 9, g);
        EXPECT_NEAR(testing_support::det3(g), 1.0, 1e-4);
    }
}

TEST_F(OnlineSolve, UpdateActsOnlyOnAPreparedSystem)
{
    for (V3 &t : targets) t += V3(5, 5, 5);

    model.solver->update(targets, true);  // before any prepare
    EXPECT_EQ(model.positions(), model.rest);

    ASSERT_EQ(model.solver->prepare(rows, targets), 0);
    auto moved = model.positions();
    EXPECT_GT(largest_distance(moved, model.rest), 1.0f);
    model.solver->terminate();
    EXPECT_FALSE(model.solver->prepared);
    EXPECT_EQ(subspace::LSYS, nullptr);
    model.solver->update(targets, true);  // after terminate
    EXPECT_EQ(model.positions(), moved);
}

TEST_F(OnlineSolve, OnFlyOffSkipsOnlyInteractiveUpdates)
{
    ASSERT_EQ(model.solver->prepare(rows, targets), 0);
    model.solver->set_off_fly();
    EXPECT_FALSE(model.solver->on_fly);
    auto before = model.positions();
    targets[0] += V3(0, 1, 0);
    model.solver->update(targets, false);
    EXPECT_EQ(model.positions(), before);
    model.solver->update(targets, true);
    EXPECT_GT(largest_distance(model.positions(), before), 0.1f);
}

TEST_F(OnlineSolve, FewerThanThreeRowsAreRefusedLeavingTheEarlierSystem)
{
    ASSERT_EQ(model.solver->prepare(rows, targets), 0);
    std::vector<std::vector<float>> two(rows.begin(), rows.begin() + 2);
    testing::internal::CaptureStdout();
    EXPECT_EQ(model.solver->prepare(two, targets), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Need more constraints!\n\n");
    EXPECT_TRUE(model.solver->prepared);
    EXPECT_EQ(subspace::hn, 3);
    EXPECT_EQ(subspace::hn3, 9);
    EXPECT_EQ(subspace::nsys, subspace::ln3 + 9);
    // The earlier system still solves, for all three handles.
    targets[1] += V3(0, 0, 1);
    model.solver->update(targets, true);
    EXPECT_LT(dist(BarModel::mean(rows[1], model.positions()), targets[1]), kTolerance);
}

TEST_F(OnlineSolve, SecondPrepareReplacesTheFirstAndExtraTargetsAreIgnored)
{
    ASSERT_EQ(model.solver->prepare(rows, targets), 0);
    rows.push_back(model.row([](const V3 &p) { return p[0] == 2.0f && p[1] == 0.0f; }));
    targets.push_back(BarModel::mean(rows[3], model.rest));
    targets.push_back(V3(100, 100, 100));  // one more than there are handles
    testing::internal::CaptureStdout();
    ASSERT_EQ(model.solver->prepare(rows, targets), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("Prepare reduced model ... \t[done] ", 0), 0u) << out;
    EXPECT_EQ(subspace::hn, 4);
    EXPECT_EQ(subspace::nsys, subspace::ln3 + 12);
    EXPECT_LT(largest_distance(model.positions(), model.rest), kTolerance);
}

TEST_F(OnlineSolve, SingularHandleSystemIsRefusedWithoutTouchingTheMesh)
{
    std::vector<std::vector<float>> cases[] = {
        {rows[0], rows[1], rows[1]},                                     // two handles share their vertices
        {rows[0], rows[1], std::vector<float>(rows[0].size(), 0.0f)},  // a handle without vertices
    };
    for (auto &bad : cases) {
        std::vector<V3> targets(3, V3(3, 3, 3));
        testing::internal::CaptureStdout();
        EXPECT_NE(model.solver->prepare(bad, targets), 0);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("The handles depend on each other (singular system)"), std::string::npos) << out;
        EXPECT_FALSE(model.solver->prepared);
        EXPECT_EQ(model.positions(), model.rest);
    }
}

namespace {

// Each handle fixes three of the 3 x 8 linear unknowns of the bar: one
// single-vertex handle in each of its linear groups is as many as it takes,
// and they are prepared. A ninth with a vertex of its own is refused before
// anything is built, the earlier system kept. Returns the refusal; handles
// ends with the nine.
std::string refusal_of_a_ninth_handle(BarModel &model, std::vector<std::vector<float>> &handles)
{
    for (int k = 0; k < 4; k++)
        for (float y : {0.0f, 2.0f})
            handles.push_back(model.row([&](const V3 &p) { return p == V3(2.0f * k + 1, y, 0.0f); }));
    std::vector<V3> at_rest = model.rest_targets(handles);
    EXPECT_EQ(model.solver->prepare(handles, at_rest), 0);
    EXPECT_LT(largest_distance(model.positions(), model.rest), kTolerance);

    handles.push_back(model.row([](const V3 &p) { return p == V3(8, 1, 1); }));
    at_rest = model.rest_targets(handles);
    testing::internal::CaptureStdout();
    EXPECT_NE(model.solver->prepare(handles, at_rest), 0);
    const std::string refusal = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(model.solver->prepared);
    EXPECT_EQ(subspace::hn, 8);
    return refusal;
}

} // namespace

TEST_F(OnlineSolve, MoreHandlesThanTheModelTakesAreRefusedNamingTheLimit)
{
    std::vector<std::vector<float>> handles;
    EXPECT_EQ(refusal_of_a_ninth_handle(model, handles),
              "9 handles, this model takes at most 8: remove one, or use more linear proxy groups.\n");
}

// The loose vertex's group holds it while no handle touches it, so the bar's
// eight groups alone take the handles: a ninth handle of a vertex of its own
// is one more than they take, and the refusal says so.
TEST(OnlineSolveLooseVertex, HandlesBeyondTheFreeGroupsAreRefusedNamingTheLimit)
{
    BarModel model(true);
    std::vector<std::vector<float>> handles;
    EXPECT_EQ(refusal_of_a_ninth_handle(model, handles),
              "9 handles, this model takes at most 8 while a group holds a piece that no handle touches: remove "
              "one, or use more linear proxy groups.\n");

    // With a handle on the loose vertex its group counts again.
    handles.back() = model.row([](const V3 &p) { return p[0] > 9.0f; });
    std::vector<V3> at_rest = model.rest_targets(handles);
    ASSERT_EQ(model.solver->prepare(handles, at_rest), 0);
    EXPECT_LT(largest_distance(model.positions(), model.rest), kTolerance);
}

TEST_F(OnlineSolve, NonFiniteSolutionsLeaveTheMeshAndRotationsAsTheyWere)
{
    ASSERT_EQ(model.solver->prepare(rows, targets), 0);
    targets[2] += V3(0, 0, 2);
    model.solver->update(targets, true);
    const auto positions = model.positions();
    const std::vector<float> rot(subspace::Rot, subspace::Rot + subspace::rn9);
    const std::vector<float> grot(subspace::GRot, subspace::GRot + 9);

    // Finite targets far beyond what the solve can hold, twice: one message.
    std::vector<V3> huge(targets.size(), V3(3e38f, 3e38f, 3e38f));
    testing::internal::CaptureStdout();
    for (bool full : {false, true}) model.solver->update(huge, full);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Warning: The solve gave non-finite positions for these targets: the mesh stays as it was.\n");
    EXPECT_EQ(model.positions(), positions);
    EXPECT_EQ(std::vector<float>(subspace::Rot, subspace::Rot + subspace::rn9), rot);
    EXPECT_EQ(std::vector<float>(subspace::GRot, subspace::GRot + 9), grot);

    // Sound targets afterwards are met as before.
    targets[2] += V3(0, 0, 1);
    model.solver->update(targets, true);
    const auto p = model.positions();
    ASSERT_TRUE(all_finite(p));
    for (size_t h = 0; h < rows.size(); h++) EXPECT_LT(dist(BarModel::mean(rows[h], p), targets[h]), kTolerance) << h;
}

TEST_F(OnlineSolve, SystemBeyondMemoryIsRefusedLeavingTheEarlierSystem)
{
    ASSERT_EQ(model.solver->prepare(rows, targets), 0);
    targets[1] += V3(0, 0, 1);
    model.solver->update(targets, true);
    const auto solved = model.positions();
    const float *const system = subspace::LSYS;
    // A model of 2^28 linear unknowns: the dense system alone would take
    // 2^58 bytes, which no allocation gives.
    const int ln3 = subspace::ln3;
    subspace::ln3 = 1 << 28;
    testing::internal::CaptureStdout();
    const int refused = model.solver->prepare(rows, targets);
    std::string out = testing::internal::GetCapturedStdout();
    subspace::ln3 = ln3;
    EXPECT_NE(refused, 0);
    EXPECT_NE(out.find("not enough memory"), std::string::npos) << out;
    EXPECT_TRUE(model.solver->prepared);
    EXPECT_EQ(subspace::LSYS, system);
    EXPECT_EQ(subspace::nsys, ln3 + 9);
    EXPECT_EQ(model.positions(), solved);
    // The earlier system still solves.
    targets[1] += V3(0, 0, 1);
    model.solver->update(targets, true);
    EXPECT_LT(dist(BarModel::mean(rows[1], model.positions()), targets[1]), kTolerance);
}

TEST_F(OnlineSolve, OnlyAFullUpdateRefreshesNormals)
{
    ASSERT_EQ(model.solver->prepare(rows, targets), 0);
    auto normals = model.normals();
    targets[2] += V3(0, 0, 3);
    model.solver->update(targets, false);
    EXPECT_GT(largest_distance(model.positions(), model.rest), 0.5f);
    EXPECT_EQ(model.normals(), normals);
    model.solver->update(targets, true);
    EXPECT_GT(largest_distance(model.normals(), normals), 0.05f);
}

TEST_F(OnlineSolve, RotationsCarryOverToANewSystem)
{
    ASSERT_EQ(model.solver->prepare(rows, targets), 0);
    meshlib::XForm<float> turn = meshlib::XForm<float>::rot(0.8f, 0, 0, 1);
    for (V3 &t : targets) t = turn * t;
    model.solver->update(targets, true);
    float grot[9];
    memcpy(grot, subspace::GRot, sizeof grot);
    EXPECT_GT(std::fabs(grot[1]), 0.5f);  // turned about z
    // Preparing again neither resets the rotations nor moves the mesh much.
    auto before = model.positions();
    ASSERT_EQ(model.solver->prepare(rows, targets), 0);
    EXPECT_NEAR(subspace::GRot[1], grot[1], 1e-3f);
    EXPECT_LT(largest_distance(model.positions(), before), kTolerance);
}

namespace {

float **const kMatrices[6] = {&subspace::SL_V, &subspace::SR_V, &subspace::LVS,
                              &subspace::MVS,  &subspace::LVSR, &subspace::MVSR};

std::vector<int> matrix_sizes()
{
    using namespace subspace;
    return {vn3 * ln3, vn3 * rn9, ln3 * ln3, ln3 * rn9, rn9 * ln3, rn9 * rn9};
}

// Replaces the model's counts and matrices by vn3 = 30, ln3 = 6, rn9 = 18
// and distinct values; returns the values.
std::vector<std::vector<float>> set_small_reduced_model()
{
    using namespace subspace;
    vn3 = 30;
    ln = 2, ln3 = 6, rn = 2, rn9 = 18, hn = 0, hn3 = 0;
    std::vector<std::vector<float>> values;
    std::vector<int> sizes = matrix_sizes();
    for (int a = 0; a < 6; a++) {
        values.emplace_back(sizes[a]);
        for (int i = 0; i < sizes[a]; i++) values[a][i] = 0.25f * a + 0.001f * i;
        MKL_free(*kMatrices[a]);
        *kMatrices[a] = (float *) MKL_malloc(sizeof(float) * sizes[a], 16);
        memcpy(*kMatrices[a], values[a].data(), sizeof(float) * sizes[a]);
    }
    return values;
}

long file_size(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (long) st.st_size : -1;
}

} // namespace

TEST(SubspaceFile, LayoutAndRoundTrip)
{
    BarModel model;
    // The running model first: the size follows the formula.
    std::string running = model.dir.file("running.ss");
    ASSERT_TRUE(model.solver->write(running));
    {
        using namespace subspace;
        long long expect = 24 + 4LL * ((long long) vn3 * ln3 + (long long) vn3 * rn9 + (long long) ln3 * ln3 +
                                       2LL * ln3 * rn9 + (long long) rn9 * rn9);
        EXPECT_EQ(file_size(running), expect);
    }

    auto values = set_small_reduced_model();
    subspace::Rot[0] = 0.5f;
    subspace::GRot[1] = 0.5f;
    std::string path = model.dir.file("scene.ss");
    testing::internal::CaptureStdout();
    ASSERT_TRUE(model.solver->write(path));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Export subspace data to " + path + "\n");
    EXPECT_EQ(file_size(path), 5208);
    std::string bytes = testing_support::read_file(path);
    int header[6];
    memcpy(header, bytes.data(), sizeof header);
    EXPECT_EQ(std::vector<int>(header, header + 6), (std::vector<int>{2, 6, 2, 18, 0, 0}));

    // Scramble everything, read back.
    for (int a = 0; a < 6; a++) memset(*kMatrices[a], 0, sizeof(float) * values[a].size());
    subspace::ln = subspace::ln3 = 0;
    threading::PTHREAD_QUEUE *pool = pthread_queue;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(model.solver->read(path));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Import subspace data from " + path + "\n");
    EXPECT_EQ(subspace::ln, 2);
    EXPECT_EQ(subspace::ln3, 6);
    EXPECT_EQ(subspace::rn9, 18);
    for (int a = 0; a < 6; a++)
        EXPECT_EQ(std::vector<float>(*kMatrices[a], *kMatrices[a] + values[a].size()), values[a]) << "matrix " << a;
    std::vector<float> identity_rot(18, 0.0f);
    for (int j = 0; j < 2; j++) identity_rot[j] = identity_rot[8 + j] = identity_rot[16 + j] = 1.0f;
    EXPECT_EQ(std::vector<float>(subspace::Rot, subspace::Rot + 18), identity_rot);
    EXPECT_EQ(std::vector<float>(subspace::GRot, subspace::GRot + 9),
              (std::vector<float>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
    EXPECT_EQ(::size, 2);
    EXPECT_EQ(pthread_queue, pool) << "no second pool";
}

TEST(SubspaceFile, FilesThatDoNotFitAreRefusedAndNothingChanges)
{
    BarModel model;
    auto values = set_small_reduced_model();
    std::string good = model.dir.file("good.ss");
    ASSERT_TRUE(model.solver->write(good));
    std::string bytes = testing_support::read_file(good);

    auto with_header = [&](std::vector<int> h, long extra) {
        std::string b = bytes;
        memcpy(&b[0], h.data(), 24);
        if (extra > 0) b += std::string((size_t) extra, '\0');
        if (extra < 0) b.resize(b.size() + extra);
        return b;
    };
    struct Case {
        const char *what;
        std::string contents;
    } cases[] = {
        {"negative count", with_header({-2, -6, 2, 18, 0, 0}, 0)},
        {"ln3 not 3 ln", with_header({2, 7, 2, 18, 0, 0}, 0)},
        {"rn9 not 9 rn", with_header({2, 6, 2, 17, 0, 0}, 0)},
        {"hn3 not 3 hn", with_header({2, 6, 2, 18, 1, 2}, 0)},
        {"3 ln beyond 32 bits", with_header({800000000, 105032704, 2, 18, 0, 0}, 0)},
        {"one float short", with_header({2, 6, 2, 18, 0, 0}, -4)},
        {"one float too many", with_header({2, 6, 2, 18, 0, 0}, 4)},
        {"counts of another model", with_header({3, 9, 2, 18, 0, 0}, 0)},
        {"header cut", bytes.substr(0, 10)},
    };
    for (const Case &c : cases) {
        std::string path = model.dir.write("bad.ss", c.contents);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(model.solver->read(path)) << c.what;
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("Refusing"), std::string::npos) << c.what << ": " << out;
        EXPECT_EQ(subspace::ln3, 6) << c.what;
        EXPECT_EQ(subspace::rn9, 18) << c.what;
        for (int a = 0; a < 6; a++)
            EXPECT_EQ(std::vector<float>(*kMatrices[a], *kMatrices[a] + values[a].size()), values[a]) << c.what;
    }

    // Counts whose products wrap around 64 bits: on a model of 8,040 vertices
    // the unchecked size of this header is exactly the file's 122,392 bytes.
    {
        subspace::vn3 = 3 * 8040;
        std::string crafted = with_header({296501598, 889504794, 238609294, 2147483646, 0, 0}, 0);
        crafted.resize(122392, '\0');
        std::string path = model.dir.write("crafted.ss", crafted);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(model.solver->read(path));
        std::string out = testing::internal::GetCapturedStdout();
        subspace::vn3 = 30;
        EXPECT_NE(out.find("Refusing " + path + ": its size does not fit"), std::string::npos) << out;
        EXPECT_EQ(subspace::ln3, 6);
        EXPECT_EQ(subspace::rn9, 18);
        for (int a = 0; a < 6; a++)
            EXPECT_EQ(std::vector<float>(*kMatrices[a], *kMatrices[a] + values[a].size()), values[a]) << a;
    }
    testing::internal::CaptureStdout();
    EXPECT_FALSE(model.solver->read(model.dir.file("missing.ss")));
    EXPECT_FALSE(model.solver->write(model.dir.file("no/such/folder/scene.ss")));
    EXPECT_FALSE(model.solver->write("/dev/full"));
    testing::internal::GetCapturedStdout();
}

// A session kept apart while a playback used the solver holds rotations of
// the model it was made with: once another model is read, attaching the
// handles starts from that model's own, as if no playback had run.
TEST(SubspaceFile, ReadingForgetsTheSessionKeptFromAPlayback)
{
    TempDir dir;
    const std::string file = dir.file("four.ss");
    {
        BarModel four_proxies(false, 4);
        ASSERT_TRUE(four_proxies.solver->write(file));
    }
    std::vector<std::vector<V3>> attached;
    for (bool played : {false, true}) {
        SCOPED_TRACE(played ? "after a session and a playback" : "without");
        BarModel model;
        auto rows = model.three_handles();
        auto targets = model.rest_targets(rows);
        if (played) {
            ASSERT_EQ(model.solver->prepare(rows, targets), 0);
            targets[2] += V3(0.0f, 2.0f, 1.0f);
            model.solver->update(targets, true);
            ASSERT_EQ(model.solver->prepare(rows, targets, Subspace::Origin::rest_shape), 0);
        }
        ASSERT_TRUE(model.solver->read(file));
        ASSERT_EQ(subspace::rn9, 36);
        targets = model.rest_targets(rows);
        ASSERT_EQ(model.solver->prepare(rows, targets), 0);
        attached.push_back(model.positions());
    }
    EXPECT_TRUE(attached[0] == attached[1]) << "up to " << largest_distance(attached[0], attached[1]) << " apart";
}

TEST(SubspaceFile, ReadingReleasesASystemPreparedForTheOldModel)
{
    BarModel model;
    std::string path = model.dir.file("scene.ss");
    ASSERT_TRUE(model.solver->write(path));
    auto rows = model.three_handles();
    auto targets = model.rest_targets(rows);
    ASSERT_EQ(model.solver->prepare(rows, targets), 0);
    ASSERT_TRUE(model.solver->read(path));
    EXPECT_FALSE(model.solver->prepared);
    EXPECT_EQ(subspace::LSYS, nullptr);
    // The model read back solves as before.
    ASSERT_EQ(model.solver->prepare(rows, targets), 0);
    EXPECT_LT(largest_distance(model.positions(), model.rest), kTolerance);
}
