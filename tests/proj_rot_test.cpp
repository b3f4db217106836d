// Projection of a batch onto rotations: how a batch is split between the pool
// and the caller, and what each matrix becomes.

#include <gtest/gtest.h>
#include <lapacke.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "svd_batch.h"

namespace {

using testing_support::Matrix3;

// Matrices as the callers hold them: nine arrays in batch order.
class Matrices {
public:
    explicit Matrices(int n) : n_(n)
    {
        for (auto &a : arrays_) a.assign(n, 0.0f);
    }
    int count() const { return n_; }
    void set(int j, const Matrix3 &m)
    {
        for (int e = 0; e < 9; e++) arrays_[e][j] = m[e];
    }
    Matrix3 get(int j) const
    {
        Matrix3 m;
        for (int e = 0; e < 9; e++) m[e] = arrays_[e][j];
        return m;
    }
    void project()
    {
        auto &a = arrays_;
        proj_rot(a[0].data(), a[1].data(), a[2].data(), a[3].data(), a[4].data(), a[5].data(), a[6].data(),
                 a[7].data(), a[8].data(), n_);
    }

private:
    int n_;
    std::vector<float> arrays_[9];
};

// The rotation nearest to m (U diag(1, 1, det(U V^T)) V^T from LAPACK, in double).
Matrix3 nearest_rotation(const Matrix3 &m)
{
    double a[9], s[3], u[9], vt[9], superb[2];
    for (int e = 0; e < 9; e++) a[e] = m[e];
    EXPECT_EQ(LAPACKE_dgesvd(LAPACK_COL_MAJOR, 'A', 'A', 3, 3, a, 3, s, u, 3, vt, 3, superb), 0);
    double uvt[9];
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++) uvt[r + 3 * c] = u[r] * vt[3 * c] + u[r + 3] * vt[1 + 3 * c] + u[r + 6] * vt[2 + 3 * c];
    const double last = testing_support::det3(uvt) < 0 ? -1.0 : 1.0;
    Matrix3 rotation;
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++)
            rotation[r + 3 * c] =
                (float) (u[r] * vt[3 * c] + u[r + 3] * vt[1 + 3 * c] + last * u[r + 6] * vt[2 + 3 * c]);
    return rotation;
}

Matrix3 transpose(const Matrix3 &m)
{
    return {m[0], m[3], m[6], m[1], m[4], m[7], m[2], m[5], m[8]};
}

double max_difference(const Matrix3 &a, const Matrix3 &b)
{
    double worst = 0.0;
    for (int e = 0; e < 9; e++) worst = std::max(worst, (double) std::fabs(a[e] - b[e]));
    return worst;
}

// n random matrices: pure rotations, well-separated positive-determinant
// matrices and reflections in turn.
Matrices random_batch(int n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> jitter(0.0, 0.5);
    Matrices m(n);
    for (int j = 0; j < n; j++) {
        double sign = j % 3 == 2 ? -1.0 : 1.0;
        if (j % 3 == 0) m.set(j, testing_support::random_matrix_with_sigma(rng, 1, 1, 1));
        else m.set(j, testing_support::random_matrix_with_sigma(rng, 2.5 + jitter(rng), 1.5 + jitter(rng),
                                                                  sign * (0.5 + jitter(rng))));
    }
    return m;
}

void expect_transposed_nearest_rotations(const Matrices &input, const Matrices &output)
{
    for (int j = 0; j < input.count(); j++)
        EXPECT_LE(max_difference(output.get(j), transpose(nearest_rotation(input.get(j)))), 2e-4) << "matrix " << j;
}

// Keeps every worker of the pool busy until released, so that what a caller
// queues stays visible in the queue.
class OccupiedPool {
public:
    OccupiedPool()
    {
        for (int i = 0; i < pthread_queue->number_of_threads; i++) pthread_queue->Add_Task(new Gate(gate_));
        while (gate_->started < pthread_queue->number_of_threads) std::this_thread::yield();
    }
    ~OccupiedPool() { release(); }
    void release()
    {
        std::lock_guard<std::mutex> lock(gate_->mutex);
        gate_->open = true;
        gate_->opened.notify_all();
    }

    struct Queued {
        int begin, end, element_count;
        bool operator==(const Queued &o) const
        {
            return begin == o.begin && end == o.end && element_count == o.element_count;
        }
    };
    // The decomposition tasks waiting in the queue, oldest first.
    static std::vector<Queued> queued()
    {
        threading::PTHREAD_QUEUE &pool = *pthread_queue;
        pthread_mutex_lock(&pool.queue_lock);
        std::vector<Queued> tasks;
        for (int i = pool.queue.front; i != pool.queue.back; i = i == pool.queue.capacity ? 1 : i + 1) {
            auto *task = dynamic_cast<Singular_Value_Decomposition_Size_Specific_Thread_Helper<float> *>(
                static_cast<threading::PTHREAD_QUEUE::TASK *>(pool.queue.slots[i]));
            if (task) tasks.push_back({task->index_begin, task->index_end, task->helper->element_count});
        }
        pthread_mutex_unlock(&pool.queue_lock);
        return tasks;
    }

private:
    // Shared with the gate tasks, which may still be leaving their wait
    // after this object is gone.
    struct GateState {
        std::atomic<int> started{0};
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;
    };
    struct Gate : threading::PTHREAD_QUEUE::TASK {
        std::shared_ptr<GateState> state;
        explicit Gate(std::shared_ptr<GateState> s) : state(std::move(s)) {}
        void Run() override
        {
            state->started++;
            std::unique_lock<std::mutex> lock(state->mutex);
            state->opened.wait(lock, [this] { return state->open; });
        }
    };
    std::shared_ptr<GateState> gate_ = std::make_shared<GateState>();
};

struct SplitCase {
    int n;
    std::vector<OccupiedPool::Queued> tasks;  // what the pool is given
};

const SplitCase kSplitCases[] = {
    {1, {}},
    {15, {}},
    {16, {{0, 4, 16}, {4, 8, 16}, {8, 12, 16}, {12, 16, 16}}},
    {37, {{0, 8, 32}, {8, 16, 32}, {16, 24, 32}, {24, 32, 32}}},
};

TEST(ProjRot, SplitsABatchIntoEqualPoolBlocksAndACallerRemainder)
{
    testing_support::ensure_svd_batch(64);
    for (const SplitCase &c : kSplitCases) {
        SCOPED_TRACE("n = " + std::to_string(c.n));
        Matrices input = random_batch(c.n, 10 + c.n), output = input;
        std::fill(sigma1, sigma1 + size, std::nanf(""));
        const int full = c.tasks.empty() ? 0 : c.tasks.back().end;

        std::atomic<bool> done{false};
        std::vector<OccupiedPool::Queued> seen;
        {
            OccupiedPool occupied;
            std::thread caller([&] {
                output.project();
                done = true;
            });
            // Small batches finish without the (occupied) pool; larger ones
            // wait for it with their tasks queued.
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!done && std::chrono::steady_clock::now() < deadline) {
                seen = OccupiedPool::queued();
                if (!c.tasks.empty() && seen.size() >= c.tasks.size()) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            EXPECT_EQ(done.load(), c.tasks.empty());
            // The caller's own share starts only once the pool is idle.
            for (int j = full; j < c.n && !done; j++) EXPECT_TRUE(std::isnan(sigma1[j])) << "matrix " << j;
            occupied.release();
            caller.join();
        }
        pthread_queue->Wait_Until_Idle();
        EXPECT_EQ(seen, c.tasks);
        expect_transposed_nearest_rotations(input, output);
    }
}

TEST(ProjRot, GivesTheTransposedNearestRotationWhateverTheScale)
{
    testing_support::ensure_svd_batch(64);
    const int n = 37;  // pool blocks and a caller remainder
    Matrices input = random_batch(n, 5), output = input;
    output.project();
    expect_transposed_nearest_rotations(input, output);

    for (float scale : {1e-3f, 1e3f}) {
        Matrices scaled(n);
        for (int j = 0; j < n; j++) {
            Matrix3 m = input.get(j);
            for (float &x : m) x *= scale;
            scaled.set(j, m);
        }
        scaled.project();
        for (int j = 0; j < n; j++)
            EXPECT_LE(max_difference(scaled.get(j), output.get(j)), 1e-5) << "scale " << scale << ", matrix " << j;
    }
}

TEST(ProjRot, AllZeroMatrixBecomesTheIdentity)
{
    testing_support::ensure_svd_batch(64);
    const int n = 37;
    Matrices input = random_batch(n, 6);
    for (int j : {5, 34}) input.set(j, Matrix3{});  // one in a pool block, one in the caller's share
    Matrices output = input;
    output.project();
    const Matrix3 identity = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (int j = 0; j < n; j++) {
        Matrix3 m = output.get(j);
        for (float x : m) ASSERT_TRUE(std::isfinite(x)) << "matrix " << j;
        if (j == 5 || j == 34) {
            EXPECT_LE(max_difference(m, identity), 1e-6) << "matrix " << j;
            // No division by zero on the way: the decomposition saw zeros.
            for (float *sigma : {sigma1, sigma2, sigma3}) EXPECT_EQ(sigma[j], 0.0f) << "matrix " << j;
        } else EXPECT_LE(max_difference(m, transpose(nearest_rotation(input.get(j)))), 2e-4) << "matrix " << j;
    }
}

} // namespace
